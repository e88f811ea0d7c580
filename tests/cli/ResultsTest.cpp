// zarnctl's exit codes for the library's results. The words for results
// and link reasons are the kit's (tests/kit).
#include <gtest/gtest.h>

#include "ZarnReaderAPI.h"
#include "cli/Results.h"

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

}  // namespace
}  // namespace zarn::cli
