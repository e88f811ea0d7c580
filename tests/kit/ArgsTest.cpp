// The checks of the values programs hand to the reader, from the case
// tables in tests/data, and the words of their refusals.
#include <gtest/gtest.h>

#include <cstdio>

#include "ZarnReaderAPI.h"
#include "kit/Args.h"
#include "tests/kit/CaseTable.h"

namespace zarn::kit {
namespace {

using test::ReadCases;
using test::Where;

// "refused" or the value the check returned.
template <typename Check>
std::string Outcome(Check check) {
    try {
        return check();
    } catch (const BadValue&) {
        return "refused";
    }
}

std::string MaskText(uint32_t mask) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%06X", static_cast<unsigned>(mask));
    return buf;
}

TEST(AntennaList, CaseTable) {
    for (const auto& row : ReadCases("antenna-lists.tsv"))
        EXPECT_EQ(Outcome([&] { return MaskText(ParseAntennaList(row["input"], "antennas")); }),
                  row["expected"])
            << Where("antenna-lists.tsv", row) << " \"" << row["input"] << "\"";
}

// The text of a mask reads back as the same mask.
TEST(AntennaList, TextOfAMaskReadsBack) {
    for (uint32_t mask : {0x1u, 0x3u, 0xF3u, 0x800000u, 0xFFFFFFu, 0x555555u, 0xA00001u}) {
        const std::string text = AntennaListText(mask);
        EXPECT_EQ(ParseAntennaList(text, "antennas"), mask) << text;
    }
    EXPECT_EQ(AntennaListText(0xF3), "1-2,5-8");
    EXPECT_EQ(AntennaListText(0), "");
}

TEST(AntennaList, RefusalsSayTheRange) {
    for (const char* text : {"0", "25", "0-30", "x"}) {
        try {
            ParseAntennaList(text, "--antennas");
            ADD_FAILURE() << text << " accepted";
        } catch (const BadValue& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("--antennas: ", 0), 0u) << message;
            EXPECT_NE(message.find("(1-24)"), std::string::npos) << message;
        }
    }
}

TEST(AntennaList, MaskOfNumbers) {
    EXPECT_EQ(AntennaMaskOf({1, 2, 24}, "antennas"), 0x800003u);
    for (const std::vector<int64_t>& bad :
         std::vector<std::vector<int64_t>>{{}, {0}, {25}, {1, -1}})
        EXPECT_THROW(AntennaMaskOf(bad, "antennas"), BadValue);
}

TEST(Hex, CaseTable) {
    for (const auto& row : ReadCases("hex.tsv")) {
        ASSERT_TRUE(row["unit"] == "bytes" || row["unit"] == "words") << Where("hex.tsv", row);
        const HexUnit unit = row["unit"] == "words" ? HexUnit::kWords : HexUnit::kBytes;
        EXPECT_EQ(Outcome([&] { return CheckHex(row["input"], "data", unit); }), row["expected"])
            << Where("hex.tsv", row) << " \"" << row["input"] << "\"";
    }
}

// The message names the unit the caller asked for and the bad character.
TEST(Hex, MessagesSayWholeBytesOrWholeWords) {
    struct Case {
        const char* text;
        HexUnit unit;
        const char* says;
    } cases[] = {
        {"ABC", HexUnit::kBytes, "\"ABC\" is 3 hex digits, an odd number: give whole bytes"},
        {"ABC", HexUnit::kWords, "\"ABC\" is 3 hex digits: give whole 16-bit words"},
        {"AB", HexUnit::kWords, "\"AB\" is 2 hex digits: give whole 16-bit words"},
        {"A", HexUnit::kWords, "is 1 hex digit:"},
        {"ABxD", HexUnit::kBytes, "(character 3 is \"x\")"},
    };
    for (const Case& c : cases) {
        try {
            CheckHex(c.text, "--data", c.unit);
            ADD_FAILURE() << c.text << " accepted";
        } catch (const BadValue& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(Password, CaseTable) {
    for (const auto& row : ReadCases("passwords.tsv"))
        EXPECT_EQ(Outcome([&] { return CheckPassword(row["input"]); }), row["expected"])
            << Where("passwords.tsv", row) << " \"" << row["input"] << "\"";
}

TEST(Names, CaseTable) {
    for (const auto& row : ReadCases("names.tsv")) {
        const std::string& kind = row["kind"];
        const std::string& input = row["input"];
        std::string got = Outcome([&]() -> std::string {
            if (kind == "write-area") return std::to_string(ParseWriteArea(input, "area"));
            if (kind == "match-area") return std::to_string(ParseMatchArea(input, "area"));
            if (kind == "lock-area") return std::to_string(ParseLockArea(input, "area"));
            if (kind == "lock-action") return std::to_string(ParseLockAction(input, "action"));
            return "unknown kind " + kind;
        });
        EXPECT_EQ(got, row["expected"])
            << Where("names.tsv", row) << " " << kind << " \"" << input << "\"";
    }
}

// The names' codes are the header's.
TEST(Names, CodesAreTheHeaders) {
    EXPECT_EQ(ParseWriteArea("reserved", "a"), ZR_AREA_RESERVED);
    EXPECT_EQ(ParseMatchArea("tid", "a"), ZR_MATCH_TID);
    EXPECT_EQ(ParseLockArea("user", "a"), ZR_LOCK_AREA_USER);
    EXPECT_EQ(ParseLockAction("read-lock", "a"), ZR_LOCK_ACTION_LOCK_AND_READ_LOCK);
}

// zarnctl passes a reader's own lock codes through; the names stay as they are.
TEST(Names, ReaderCodesOnlyWhenAsked) {
    EXPECT_THROW(ParseLockArea("200", "--area"), BadValue);
    EXPECT_EQ(ParseLockArea("200", "--area", ReaderCodes::kAccepted), 200);
    EXPECT_EQ(ParseLockAction("255", "--action", ReaderCodes::kAccepted), 255);
    EXPECT_EQ(ParseLockAction("permanent", "--action", ReaderCodes::kAccepted), 2);
    for (const char* text : {"256", "-1", "0x"}) {
        EXPECT_THROW(ParseLockArea(text, "--area", ReaderCodes::kAccepted), BadValue) << text;
        EXPECT_THROW(ParseLockAction(text, "--action", ReaderCodes::kAccepted), BadValue) << text;
    }
}

TEST(Names, WordsForLockCodes) {
    EXPECT_EQ(LockAreaName(ZR_LOCK_AREA_USER), "the user area");
    EXPECT_EQ(LockAreaName(ZR_LOCK_AREA_EPC), "the EPC area");
    EXPECT_EQ(LockAreaName(9), "area 9");
    EXPECT_EQ(LockActionName(ZR_LOCK_ACTION_PERMANENT), "permanent");
    EXPECT_EQ(LockActionName(ZR_LOCK_ACTION_LOCK_AND_READ_LOCK), "read-lock");
    EXPECT_EQ(LockActionName(9), "action 9");
}

TEST(Number, DecimalAndHexWithinRange) {
    struct Case {
        const char* text;
        long value;  // -1: refused
    } cases[] = {
        {"12", 12},  {"0x1f", 31}, {"0X1F", 31}, {"255", 255}, {"0", 0},
        {"256", -1}, {"-1", -1},   {"0x", -1},   {"0xg", -1},  {"1e3", -1},
        {"", -1},    {" 1", -1},   {"+1", -1},   {"0x-1", -1}, {"99999999999999999999", -1}};
    for (const Case& c : cases) {
        if (c.value < 0)
            EXPECT_THROW(ParseNumber(c.text, "n", 0, 255), BadValue) << c.text;
        else
            EXPECT_EQ(ParseNumber(c.text, "n", 0, 255), c.value) << c.text;
    }
    EXPECT_EQ(CheckRange(5, "n", 1, 5), 5);
    EXPECT_THROW(CheckRange(6, "n", 1, 5), BadValue);
}

TEST(ReadSet, ReadTypes) {
    // The header's codes and their numbers on the wire: both are pinned.
    struct Case {
        const char* text;
        int type;
        int number;
    } cases[] = {
        {"", ZR_READ_EPC, 1},
        {"epc", ZR_READ_EPC, 1},
        {"tid", ZR_READ_EPC_TID, 2},
        {"user", ZR_READ_EPC_USER, 3},
        {"reserved", ZR_READ_EPC_RESERVED, 4},
        {"user,tid", ZR_READ_EPC_TID_USER, 5},
        {"TID,reserved", ZR_READ_EPC_TID_RESERVED, 6},
        {"reserved,user", ZR_READ_EPC_USER_RESERVED, 7},
        {"tid,user,reserved,epc", ZR_READ_EPC_TID_USER_RESERVED, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseReadSet(c.text, "--read").ReadType(), c.type) << c.text;
        EXPECT_EQ(ParseReadSet(c.text, "--read").ReadType(), c.number) << c.text;
    }
    for (const char* text : {"tid,,user", "kill", "tid,", " tid"})
        EXPECT_THROW(ParseReadSet(text, "--read"), BadValue) << text;
    EXPECT_EQ(ReadSetOf({"tid", "user"}, "read").ReadType(), ZR_READ_EPC_TID_USER);
}

TEST(Power, Settings) {
    std::vector<int32_t> p(24, -1);
    ApplyPowerSetting("1=30", p);
    ApplyPowerSetting("3-4=0x19", p);
    EXPECT_EQ(p[0], 30);
    EXPECT_EQ(p[1], -1);
    EXPECT_EQ(p[2], 25);
    EXPECT_EQ(p[3], 25);
    for (const char* text : {"1", "=30", "1=", "0=30", "1=256", "1=30=2", "1,,2=3", "a=1"})
        EXPECT_THROW(ApplyPowerSetting(text, p), BadValue) << text;
}

}  // namespace
}  // namespace zarn::kit
