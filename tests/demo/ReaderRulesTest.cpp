#include <gtest/gtest.h>

#include "ZarnReaderAPI.h"
#include "demo/core/ReaderRules.h"

namespace zarn::demo {
namespace {

TEST(ReaderRules, ParseDecimalReadsAsAtoi) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"  -1", -1},
                 {"30abc", 30},
                 {"abc", 0},
                 {"", 0},
                 {"+7", 7},
                 {"99999999999", 2147483647},
                 {"-99999999999", -2147483647 - 1}};
    for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << c.text;
}

TEST(ReaderRules, PowerTakesOnlyTheRange) {
    struct Case {
        const char* text;
        int value;  // -1: refused
    } cases[] = {{"0", 0}, {"33", 33},    {" 20 ", 20}, {"34", -1},    {"-1", -1},
                 {"", -1}, {"18dBm", -1}, {"2 0", -1},  {"00030", -1}, {"030", 30}};
    for (const Case& c : cases) {
        const auto power = ParsePower(c.text);
        EXPECT_EQ(power ? *power : -1, c.value) << c.text;
    }
}

TEST(ReaderRules, AntennasPresentAndMask) {
    int32_t powers[kAntennas];
    for (int32_t& p : powers) p = -1;
    powers[0] = 30;
    powers[1] = 0;  // a power of 0 is an antenna all the same
    powers[3] = 15;
    EXPECT_EQ(AntennasPresent(powers), 0x0Bu);
    bool ticked[kAntennas] = {};
    EXPECT_EQ(AntennaMask(ticked), 1u);  // none ticked: antenna 1
    ticked[0] = ticked[23] = true;
    EXPECT_EQ(AntennaMask(ticked), 0x800001u);
}

TEST(ReaderRules, AntennaLists) {
    struct Case {
        const char* text;
        uint32_t mask;  // 0: refused
        const char* says;
    } cases[] = {
        {"1", 0x1, ""},
        {"1,2,5-8", 0xF3, ""},
        {"24", 0x800000, ""},
        {"3,1,3", 0x5, ""},
        {"0", 0, "outside antennas 1-24"},
        {"25", 0, "outside antennas 1-24"},
        {"8-5", 0, "outside antennas 1-24"},
        {"1,,2", 0, "is not an antenna"},
        {"a", 0, "is not an antenna"},
        {"", 0, "empty"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto mask = ParseAntennaList(c.text, &error);
        EXPECT_EQ(mask ? *mask : 0u, c.mask) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
    }
}

TEST(ReaderRules, CustomReadRequests) {
    CustomReadChoice defaults;
    defaults.readTid = defaults.readUser = defaults.readPwd = true;
    defaults.tidLength = 6;
    defaults.userLength = 6;
    defaults.pwdLength = 4;
    struct Case {
        const char* name;
        bool tid, user, pwd, match;
        int mode;
        const char* content;
        int type;
        int starts[4], lengths[4];
        const char* matchText;
    } cases[] = {
        {"defaults", true, true, true, false, 0, "", 8, {-1, -1, 0, 0}, {-1, -1, 6, 4}, ""},
        {"Fixed TID", true, false, false, false, 1, "", 2, {-1, -1, -1, -1}, {-1, 6, -1, -1}, ""},
        {"user", false, true, false, false, 0, "", 3, {-1, -1, 0, -1}, {-1, -1, 6, -1}, ""},
        {"reserved", false, false, true, false, 0, "", 4, {-1, -1, -1, 0}, {-1, -1, -1, 4}, ""},
        {"TID user", true, true, false, false, 0, "", 5, {-1, -1, 0, -1}, {-1, -1, 6, -1}, ""},
        {"TID reserved", true, false, true, false, 1, "", 6, {-1, -1, -1, 0}, {-1, 6, -1, 4}, ""},
        {"user reserved", false, true, true, false, 0, "", 7, {-1, -1, 0, 0}, {-1, -1, 6, 4}, ""},
        {"match only, odd content",
         false,
         false,
         false,
         true,
         0,
         "ABC",
         1,
         {-1, -1, -1, -1},
         {-1, -1, -1, -1},
         "1,0,16,ABC0"},
        {"match without content",
         false,
         false,
         false,
         true,
         0,
         "",
         1,
         {-1, -1, -1, -1},
         {-1, -1, -1, -1},
         ""},
    };
    for (const Case& c : cases) {
        CustomReadChoice choice = defaults;
        choice.readTid = c.tid;
        choice.readUser = c.user;
        choice.readPwd = c.pwd;
        choice.matchRead = c.match;
        choice.readMode = c.mode;
        choice.matchContent = c.content;
        const auto r = BuildCustomRead(choice);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->readType, c.type) << c.name;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(r->starts[i], c.starts[i]) << c.name << " start " << i;
            EXPECT_EQ(r->lengths[i], c.lengths[i]) << c.name << " length " << i;
        }
        EXPECT_EQ(r->matchText, c.matchText) << c.name;
    }
    CustomReadChoice none;
    EXPECT_FALSE(BuildCustomRead(none));
}

}  // namespace
}  // namespace zarn::demo
