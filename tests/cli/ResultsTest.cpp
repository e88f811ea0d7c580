// zarnctl's exit codes for the library's results. The words for results
// and link reasons are the kit's (tests/kit).
#include <gtest/gtest.h>

#include "ZarnReaderAPI.h"
#include "cli/Results.h"
#include "cli/Version.h"

namespace zarn::cli {
namespace {

TEST(Results, ExitCodes) {
    EXPECT_EQ(ExitFor(ZR_OK), kExitOk);
    EXPECT_EQ(ExitFor(ZR_ERR_OPEN), kExitNoConnect);
    EXPECT_EQ(ExitFor(ZR_ERR_NO_REPLY), kExitNoReply);
    EXPECT_EQ(ExitFor(ZR_ERR_NOT_SENT), kExitNotSent);
    EXPECT_EQ(ExitFor(4), kExitRefused);
    for (const char* line : {"5  the link to the reader was lost", "6  read, write --verify"})
        EXPECT_NE(std::string(ExitCodeHelp()).find(line), std::string::npos) << line;
}

// A failed request is told in the words of what was asked.
TEST(Results, PowerSettingsInWords) {
    struct Case {
        std::vector<std::pair<int, int>> set;  // antenna, dBm
        const char* text;
    } cases[] = {
        {{{1, 40}}, "setting antenna 1 to 40 dBm"},
        {{{1, 30}, {2, 30}, {3, 30}, {4, 30}}, "setting antennas 1-4 to 30 dBm"},
        {{{1, 30}, {2, 20}}, "setting antenna 1 to 30 dBm and antenna 2 to 20 dBm"},
        {{{1, 30}, {3, 30}, {2, 20}, {24, 5}},
         "setting antennas 1,3 to 30 dBm, antenna 2 to 20 dBm and antenna 24 to 5 dBm"},
        {{}, "setting the antenna powers"},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> powers(24, -1);
        for (auto [antenna, dbm] : c.set) powers[antenna - 1] = dbm;
        EXPECT_EQ(PowerSettingText(powers), c.text);
    }
}

TEST(Results, LockRequestsInWords) {
    EXPECT_EQ(LockText(ZR_LOCK_AREA_USER, ZR_LOCK_ACTION_LOCK), "locking the user area");
    EXPECT_EQ(LockText(ZR_LOCK_AREA_EPC, ZR_LOCK_ACTION_UNLOCK), "unlocking the EPC area");
    EXPECT_EQ(LockText(ZR_LOCK_AREA_TID, ZR_LOCK_ACTION_PERMANENT),
              "locking the TID area permanently");
    EXPECT_EQ(LockText(ZR_LOCK_AREA_RESERVED, ZR_LOCK_ACTION_LOCK_AND_READ_LOCK),
              "locking and read-locking the reserved area");
    EXPECT_EQ(LockText(9, 7), "setting area 9 to action 7");
}

TEST(Version, OfTheLibraryFile) {
    EXPECT_EQ(VersionOfLibraryFile("/usr/lib/x86_64-linux-gnu/libZarnReaderAPI.so.1.4.2"), "1.4.2");
    EXPECT_EQ(VersionOfLibraryFile("libZarnReaderAPI.so.0"), "0");
    EXPECT_EQ(VersionOfLibraryFile("/opt/lib/libZarnReaderAPI.so"), "");
    EXPECT_EQ(VersionOfLibraryFile("C:\\zarn\\ZarnReaderAPI.dll"), "");
    EXPECT_EQ(VersionOfLibraryFile("/tmp/x.so.1.0-rc"), "");
    EXPECT_EQ(VersionOfLibraryFile(""), "");
}

}  // namespace
}  // namespace zarn::cli
