// zarnctl's own argument parsers: the match filter and START:LEN. The
// checks every program shares are tested with the kit (tests/kit).
#include <gtest/gtest.h>

#include "ZarnReaderAPI.h"
#include "cli/Args.h"

namespace zarn::cli {
namespace {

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

TEST(StartLen, Ranges) {
    StartLen s = ParseStartLen("2:8", "--user");
    EXPECT_EQ(s.start, 2);
    EXPECT_EQ(s.length, 8);
    EXPECT_THROW(ParseStartLen("2", "--user"), BadArgument);
    EXPECT_THROW(ParseStartLen("70000:1", "--user"), BadArgument);
    EXPECT_THROW(ParseStartLen("0:256", "--user"), BadArgument);
}

}  // namespace
}  // namespace zarn::cli
