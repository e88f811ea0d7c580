#include <gtest/gtest.h>

#include "demo/core/ScriptedRun.h"

namespace zarn::demo {
namespace {

TEST(ScriptedRun, TakesItsOptionsAndLeavesTheRest) {
    std::vector<std::string> args = {"--sim",        "--connect", "127.0.0.1:4001", "--read",
                                     "--antennas",   "1-4",       "--quit-after",   "2.5",
                                     "--export-csv", "out.csv",   "--other"};
    ScriptedRun run;
    std::string error;
    ASSERT_TRUE(TakeScriptedRun(args, &run, &error)) << error;
    EXPECT_TRUE(run.Active());
    EXPECT_EQ(run.connect, "127.0.0.1:4001");
    EXPECT_TRUE(run.read);
    EXPECT_EQ(run.antennaMask, 0xFu);
    EXPECT_EQ(run.quitAfterMs, 2500u);
    EXPECT_EQ(run.csvPath, "out.csv");
    EXPECT_EQ(args, (std::vector<std::string>{"--sim", "--other"}));

    std::vector<std::string> none = {"--selftest"};
    ScriptedRun idle;
    EXPECT_TRUE(TakeScriptedRun(none, &idle, &error));
    EXPECT_FALSE(idle.Active());
}

TEST(ScriptedRun, RefusesWhatCannotRun) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--connect", "h:1", "--quit-after", "1", "--export-csv", "f"}, "needs --read"},
        {{"--connect", "h:1", "--read", "--export-csv", "f"}, "needs --quit-after"},
        {{"--connect", "h:1", "--read", "--quit-after", "1"}, "needs --export-csv"},
        {{"--read", "--quit-after", "1", "--export-csv", "f"}, "needs --connect"},
        {{"--connect", "nohost", "--read", "--quit-after", "1", "--export-csv", "f"},
         "give HOST:PORT"},
        {{"--connect", "h:70000", "--read", "--quit-after", "1", "--export-csv", "f"},
         "port 1-65535"},
        {{"--connect", "h:1", "--read", "--quit-after", "soon", "--export-csv", "f"},
         "bad --quit-after"},
        {{"--connect", "h:1", "--read", "--quit-after", "0", "--export-csv", "f"},
         "from 0.1 to 86400"},
        {{"--connect", "h:1", "--read", "--antennas", "0-30", "--quit-after", "1", "--export-csv",
          "f"},
         "outside antennas 1-24"},
        {{"--connect"}, "--connect needs a value"},
    };
    for (Case& c : cases) {
        ScriptedRun run;
        std::string error;
        EXPECT_FALSE(TakeScriptedRun(c.args, &run, &error)) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace zarn::demo
