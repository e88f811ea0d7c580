// zarnctl's argument parsers: what they accept, what they refuse and why.
#include "args.h"

#include <gtest/gtest.h>

namespace zarnctl {
namespace {

TEST(AntennaList, Accepted) {
    struct Case {
        const char* text;
        uint32_t mask;
    } cases[] = {
        {"1", 0x1},   {"24", 0x800000},   {"1,2", 0x3}, {"1,2,5-8", 0xF3}, {"5-8", 0xF0},
        {"3-3", 0x4}, {"1-24", 0xFFFFFF}, {"2,2", 0x2}, {"17", 0x10000},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseAntennaList(c.text), c.mask) << c.text;
}

TEST(AntennaList, Refused) {
    for (const char* text : {"", "0", "25", "1,,2", ",1", "1,", "3-1", "1-", "-2", "a", "1-b",
                             "1.5", " 1", "1-2-3", "100000000000"})
        EXPECT_THROW(ParseAntennaList(text), BadArgument) << text;
}

TEST(Hex, ChecksDigitsAndLength) {
    EXPECT_EQ(CheckHex("e200ab", "d"), "E200AB");
    EXPECT_EQ(CheckHex("ABCD", "d", 4), "ABCD");
    EXPECT_THROW(CheckHex("", "d"), BadArgument);
    EXPECT_THROW(CheckHex("ABC", "d"), BadArgument);
    EXPECT_THROW(CheckHex("AB G", "d"), BadArgument);
    EXPECT_THROW(CheckHex("0xAB", "d"), BadArgument);
    EXPECT_THROW(CheckHex("ABCDEF", "d", 4), BadArgument);
}

TEST(Password, ExactlyEightHexDigits) {
    EXPECT_EQ(CheckPassword("0000abcd"), "0000ABCD");
    for (const char* text : {"", "1234567", "123456789", "1234567G", "1234 678"})
        EXPECT_THROW(CheckPassword(text), BadArgument) << text;
}

TEST(Number, DecimalAndHexWithinRange) {
    EXPECT_EQ(ParseNumber("12", "n", 0, 255), 12);
    EXPECT_EQ(ParseNumber("0x1f", "n", 0, 255), 31);
    EXPECT_THROW(ParseNumber("256", "n", 0, 255), BadArgument);
    EXPECT_THROW(ParseNumber("-1", "n", 0, 255), BadArgument);
    EXPECT_THROW(ParseNumber("0x", "n", 0, 255), BadArgument);
    EXPECT_THROW(ParseNumber("0xg", "n", 0, 255), BadArgument);
    EXPECT_THROW(ParseNumber("1e3", "n", 0, 255), BadArgument);
}

TEST(Match, ReadTextCountsFourBitsPerDigit) {
    Match m = ParseMatch("epc:0:E2003412", false);
    EXPECT_EQ(m.area, 1);
    EXPECT_EQ(m.ReadText(), "1,0,32,E2003412");
    EXPECT_EQ(ParseMatch("TID:16:e200", false).ReadText(), "2,16,16,E200");
    EXPECT_EQ(ParseMatch("3:8:AB", false).area, 3);
    EXPECT_THROW(ParseMatch("reserved:0:AB", false), BadArgument);
    EXPECT_THROW(ParseMatch("epc:0", false), BadArgument);
    EXPECT_THROW(ParseMatch("epc:x:AB", false), BadArgument);
    EXPECT_THROW(ParseMatch("epc:0:AB", true), BadArgument);  // write/lock: whole words
    EXPECT_NO_THROW(ParseMatch("epc:0:ABCD", true));
}

TEST(ReadSet, ReadTypes) {
    EXPECT_EQ(ParseReadSet("").ReadType(), 1);
    EXPECT_EQ(ParseReadSet("tid").ReadType(), 2);
    EXPECT_EQ(ParseReadSet("user").ReadType(), 3);
    EXPECT_EQ(ParseReadSet("reserved").ReadType(), 4);
    EXPECT_EQ(ParseReadSet("user,tid").ReadType(), 5);
    EXPECT_EQ(ParseReadSet("tid,reserved").ReadType(), 6);
    EXPECT_EQ(ParseReadSet("reserved,user").ReadType(), 7);
    EXPECT_EQ(ParseReadSet("tid,user,reserved").ReadType(), 8);
    EXPECT_THROW(ParseReadSet("tid,,user"), BadArgument);
    EXPECT_THROW(ParseReadSet("kill"), BadArgument);
}

TEST(StartLen, Ranges) {
    StartLen s = ParseStartLen("2:8", "--user");
    EXPECT_EQ(s.start, 2);
    EXPECT_EQ(s.length, 8);
    EXPECT_THROW(ParseStartLen("2", "--user"), BadArgument);
    EXPECT_THROW(ParseStartLen("70000:1", "--user"), BadArgument);
    EXPECT_THROW(ParseStartLen("0:256", "--user"), BadArgument);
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
        EXPECT_THROW(ApplyPowerSetting(text, p), BadArgument) << text;
}

TEST(Iso8601, UtcOffsetsAndFractions) {
    Instant t = ParseIso8601("2024-05-01T12:30:00Z");
    EXPECT_EQ(t.seconds, 1714566600u);
    EXPECT_EQ(t.micros, 0u);
    EXPECT_EQ(ParseIso8601("2024-05-01T14:30:00+02:00").seconds, 1714566600u);
    EXPECT_EQ(ParseIso8601("2024-05-01T10:30:00-0200").seconds, 1714566600u);
    EXPECT_EQ(ParseIso8601("2024-05-01 12:30Z").seconds, 1714566600u);
    Instant f = ParseIso8601("2024-05-01T12:30:00.123456789Z");
    EXPECT_EQ(f.micros, 123456u);
    EXPECT_EQ(ParseIso8601("1970-01-01T00:00:00Z").seconds, 0u);
    EXPECT_EQ(ParseIso8601("2106-02-07T06:28:15Z").seconds, 0xFFFFFFFFu);
}

TEST(Iso8601, Refused) {
    for (const char* text :
         {"", "now!", "2024-05-01", "2024-05-01T", "2024-5-1T12:00:00Z", "2024-13-01T00:00:00Z",
          "2023-02-29T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T12:60:00Z",
          "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00X", "2024-05-01T12:00:00+2",
          "1969-12-31T23:59:59Z", "2106-02-07T06:28:16Z"})
        EXPECT_THROW(ParseIso8601(text), BadArgument) << text;
}

TEST(Iso8601, FormatsUtc) {
    EXPECT_EQ(FormatIso8601Utc(1714566600u, 250000u), "2024-05-01T12:30:00.250000Z");
    EXPECT_EQ(FormatIso8601Utc(0, 0), "1970-01-01T00:00:00.000000Z");
}

}  // namespace
}  // namespace zarnctl
