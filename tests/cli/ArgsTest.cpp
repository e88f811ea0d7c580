// zarnctl's argument parsers: what they accept, what they refuse and why.
#include <gtest/gtest.h>

#include "ZarnReaderAPI.h"
#include "cli/Args.h"

namespace zarn::cli {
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

// The message names the unit the caller asked for.
TEST(Hex, MessagesSayWholeBytesOrWholeWords) {
    struct Case {
        const char* text;
        size_t multipleOf;
        const char* says;
    } cases[] = {
        {"ABC", 2, "\"ABC\" is 3 hex digits, an odd number: give whole bytes"},
        {"ABC", 4, "\"ABC\" is 3 hex digits: give whole 16-bit words (4 hex digits each)"},
        {"AB", 4, "\"AB\" is 2 hex digits: give whole 16-bit words"},
        {"A", 4, "is 1 hex digit:"},
    };
    for (const Case& c : cases) {
        try {
            CheckHex(c.text, "--data", c.multipleOf);
            ADD_FAILURE() << c.text << " accepted";
        } catch (const BadArgument& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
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
    // The length travels as one byte of bits: 31 bytes at most.
    EXPECT_NO_THROW(ParseMatch("epc:0:" + std::string(62, 'A'), false));
    EXPECT_THROW(ParseMatch("epc:0:" + std::string(64, 'A'), false), BadArgument);
    EXPECT_NO_THROW(ParseMatch("epc:0:" + std::string(60, 'A'), true));
    EXPECT_THROW(ParseMatch("epc:0:" + std::string(64, 'A'), true), BadArgument);
}

TEST(ReadSet, ReadTypes) {
    // The header's codes and their numbers on the wire: both are pinned.
    struct Case {
        const char* text;
        int type;
        int number;
    } cases[] = {
        {"", ZR_READ_EPC, 1},
        {"tid", ZR_READ_EPC_TID, 2},
        {"user", ZR_READ_EPC_USER, 3},
        {"reserved", ZR_READ_EPC_RESERVED, 4},
        {"user,tid", ZR_READ_EPC_TID_USER, 5},
        {"tid,reserved", ZR_READ_EPC_TID_RESERVED, 6},
        {"reserved,user", ZR_READ_EPC_USER_RESERVED, 7},
        {"tid,user,reserved", ZR_READ_EPC_TID_USER_RESERVED, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseReadSet(c.text).ReadType(), c.type) << c.text;
        EXPECT_EQ(ParseReadSet(c.text).ReadType(), c.number) << c.text;
    }
    EXPECT_THROW(ParseReadSet("tid,,user"), BadArgument);
    EXPECT_THROW(ParseReadSet("kill"), BadArgument);
}

TEST(Areas, WriteAreaNamesAndDigits) {
    struct Case {
        const char* text;
        int area;
    } cases[] = {{"epc", ZR_AREA_EPC},   {"EPC", ZR_AREA_EPC},           {"tid", ZR_AREA_TID},
                 {"user", ZR_AREA_USER}, {"reserved", ZR_AREA_RESERVED}, {"3", ZR_AREA_USER},
                 {"4", ZR_AREA_RESERVED}};
    for (const Case& c : cases) EXPECT_EQ(ParseWriteArea(c.text), c.area) << c.text;
    for (const char* text : {"", "pc", "0", "5", "users"})
        EXPECT_THROW(ParseWriteArea(text), BadArgument) << text;
}

TEST(Areas, LockAreaAndActionTakeNamesOrTheReadersNumbers) {
    struct Case {
        const char* text;
        int code;
    } areas[] = {{"reserved", ZR_LOCK_AREA_RESERVED},
                 {"epc", ZR_LOCK_AREA_EPC},
                 {"TID", ZR_LOCK_AREA_TID},
                 {"user", ZR_LOCK_AREA_USER},
                 {"0", 0},
                 {"3", 3},
                 {"200", 200}},
      actions[] = {{"unlock", ZR_LOCK_ACTION_UNLOCK},
                   {"lock", ZR_LOCK_ACTION_LOCK},
                   {"permanent", ZR_LOCK_ACTION_PERMANENT},
                   {"read-lock", ZR_LOCK_ACTION_LOCK_AND_READ_LOCK},
                   {"1", 1},
                   {"255", 255}};
    for (const Case& c : areas) EXPECT_EQ(ParseLockArea(c.text), c.code) << c.text;
    for (const Case& c : actions) EXPECT_EQ(ParseLockAction(c.text), c.code) << c.text;
    for (const char* text : {"", "pc", "256", "-1", "0x"})
        EXPECT_THROW(ParseLockArea(text), BadArgument) << text;
    for (const char* text : {"", "open", "256", "locked"})
        EXPECT_THROW(ParseLockAction(text), BadArgument) << text;
    EXPECT_EQ(LockAreaName(ZR_LOCK_AREA_USER), "the user area");
    EXPECT_EQ(LockAreaName(ZR_LOCK_AREA_EPC), "the EPC area");
    EXPECT_EQ(LockAreaName(9), "area 9");
    EXPECT_EQ(LockActionName(ZR_LOCK_ACTION_PERMANENT), "permanent");
    EXPECT_EQ(LockActionName(9), "action 9");
}

// ---- connection strings: the form is checked before anything is opened

TEST(Connection, TcpHostAndPort) {
    ConnectionSpec ip = ParseConnection("192.168.1.116:9090", false, false);
    EXPECT_EQ(ip.kind, ConnectionSpec::Kind::kTcp);
    EXPECT_EQ(ip.host, "192.168.1.116");
    EXPECT_EQ(ip.port, 9090);
    ConnectionSpec name = ParseConnection("reader.local:4001", false, false);
    EXPECT_EQ(name.kind, ConnectionSpec::Kind::kTcp);
    EXPECT_EQ(name.host, "reader.local");
    EXPECT_EQ(name.port, 4001);
}

TEST(Connection, DevicePathsAndComPortsAreSerial) {
    for (const char* text : {"/dev/ttyUSB0:115200", "COM3:9600", "com12:115200"}) {
        ConnectionSpec s = ParseConnection(text, false, false);
        EXPECT_EQ(s.kind, ConnectionSpec::Kind::kSerial) << text;
        EXPECT_EQ(s.text, text);
    }
    ConnectionSpec named = ParseConnection("ttyS0:57600", true, false);  // --serial
    EXPECT_EQ(named.kind, ConnectionSpec::Kind::kSerial);
    EXPECT_EQ(named.text, "ttyS0:57600");
    ConnectionSpec usb = ParseConnection("", false, true);
    EXPECT_EQ(usb.kind, ConnectionSpec::Kind::kUsb);
    EXPECT_EQ(usb.text, "UHF READER");
}

TEST(Connection, MissingPartsAreNamed) {
    struct Case {
        const char* text;
        bool serial;
        const char* says;
    } cases[] = {
        {"192.168.1.116", false, "has no port: give HOST:PORT (192.168.1.116:9090)"},
        {"reader.local", false, "give HOST:PORT"},
        {":9090", false, "has no host"},
        {"192.168.1.116:0", false, "out of range (1-65535)"},
        {"192.168.1.116:70000", false, "out of range"},
        {"192.168.1.116:http", false, "not a number"},
        {"::1:9090", false, "IPv4"},
        {"/dev/ttyUSB0", false, "without a baud rate: give PORT:BAUD (/dev/ttyUSB0:115200)"},
        {"/dev/ttyUSB0:fast", false, "without a baud rate"},
        {"COM3", false, "give PORT:BAUD (COM3:115200)"},
        {"ttyUSB0", true, "give PORT:BAUD (ttyUSB0:115200)"},
        {":115200", true, "names no serial port"},
    };
    for (const Case& c : cases) {
        try {
            ParseConnection(c.text, c.serial, false);
            ADD_FAILURE() << c.text << " accepted";
        } catch (const BadArgument& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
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
}  // namespace zarn::cli
