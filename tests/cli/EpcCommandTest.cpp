// zarnctl epc decode / encode: the built binary, its output, and exit 2 with
// the reason on standard error for input the standard refuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/ZarnctlRun.h"

namespace {

using zarn::cli::test::Outcome;
using zarn::cli::test::Zarnctl;

std::vector<nlohmann::json> Lines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

TEST(EpcCommand, DecodePrintsOneObjectPerInput) {
    Outcome r = Zarnctl({"epc", "decode", "3074257BF7194E4000001A85", "E2003412012345678900ABCD",
                         "F73795211411234538566CB0AFC4"});
    ASSERT_EQ(r.exit, 0) << r.err;
    std::vector<nlohmann::json> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["scheme"], "SGTIN-96");
    EXPECT_EQ(lines[0]["filter"], 3);
    EXPECT_EQ(lines[0]["tagUri"], "urn:epc:tag:sgtin-96:3.0614141.812345.6789");
    EXPECT_EQ(lines[0]["pureIdentityUri"], "urn:epc:id:sgtin:0614141.812345.6789");
    EXPECT_EQ(lines[0]["elementString"], "(01)80614141123458(21)6789");
    EXPECT_EQ(lines[0]["rawUri"], "urn:epc:raw:96.x3074257BF7194E4000001A85");
    // Not a GS1 EPC: every GS1 key present and null, the raw URI set.
    for (const char* key : {"scheme", "filter", "tagUri", "pureIdentityUri", "elementString"}) {
        ASSERT_TRUE(lines[1].contains(key)) << key;
        EXPECT_TRUE(lines[1][key].is_null()) << key;
    }
    EXPECT_EQ(lines[1]["rawUri"], "urn:epc:raw:96.xE2003412012345678900ABCD");
    EXPECT_EQ(lines[2]["scheme"], "SGTIN+");
    EXPECT_TRUE(lines[2]["tagUri"].is_null());
    EXPECT_EQ(lines[2]["elementString"], "(01)79521141123453(21)32a/b");
}

TEST(EpcCommand, DecodeAsText) {
    Outcome r = Zarnctl({"epc", "decode", "--format", "text", "3074257BF7194E4000001A85"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("pure identity URI: urn:epc:id:sgtin:0614141.812345.6789"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("element string:    (01)80614141123458(21)6789"), std::string::npos);
}

TEST(EpcCommand, EncodePrintsTheHex) {
    struct Case {
        std::vector<std::string> args;
        const char* hex;
    };
    const Case kCases[] = {
        {{"urn:epc:tag:sgtin-96:3.0614141.812345.6789"}, "3074257BF7194E4000001A85"},
        {{"urn:epc:id:sgtin:0614141.812345.6789", "--filter", "3"}, "3074257BF7194E4000001A85"},
        {{"(01)80614141123458(21)6789", "--filter", "3", "--company-prefix-length", "7"},
         "3074257BF7194E4000001A85"},
        {{"urn:epc:id:sgtin:0614141.812345.6789", "--filter", "1", "--scheme", "SGTIN-198"},
         "3634257BF7194E5B3770E4000000000000000000000000000000"},
        {{"(01)79521141123453(21)32a/b", "--filter", "3", "--scheme", "SGTIN+"},
         "F73795211411234538566CB0AFC4"},
    };
    for (const Case& c : kCases) {
        std::vector<std::string> args = {"epc", "encode"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r = Zarnctl(args);
        SCOPED_TRACE(c.args[0]);
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, std::string(c.hex) + "\n");
    }
    Outcome r = Zarnctl({"epc", "encode", "urn:epc:id:sscc:0614141.1234567890", "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["hex"], "3114257BF4499602D2000000");
    EXPECT_EQ(j["pc"], "3000");
    EXPECT_EQ(j["scheme"], "SSCC-96");
}

TEST(EpcCommand, RefusedInputExitsTwoWithTheReason) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    const Case kCases[] = {
        {{"encode", "urn:epc:tag:sgtin-96:3.0614141.812345.06789"}, "leading zeros"},
        {{"encode", "(01)80614141123457(21)6789", "--company-prefix-length", "7"}, "check digit"},
        {{"encode", "urn:epc:tag:sgtin-198:3.0614141.712345.32a%23"}, "%23"},
        {{"encode", "(01)80614141123458(21)6789"}, "company prefix length"},
        {{"decode", "30G4"}, "not an EPC bank in hex"},
    };
    for (const Case& c : kCases) {
        std::vector<std::string> args = {"epc"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r = Zarnctl(args);
        SCOPED_TRACE(c.args[1]);
        EXPECT_EQ(r.exit, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
}

}  // namespace
