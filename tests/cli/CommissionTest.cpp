// zarnctl commission and inventory --decode against a simulator of this
// process: the tag gets the EPC of a URI, an inventory with --decode shows
// that URI, and the EPC bank is locked with the password given.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sim/Simulator.h"
#include "tests/cli/ZarnctlRun.h"

namespace {

using zarn::cli::test::Outcome;
using zarn::cli::test::Zarnctl;

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}

class CommissionTest : public ::testing::Test {
protected:
    void SetUp() override {
        zarn::sim::Options options;
        options.tagCount = 3;
        options.tag6BCount = 0;
        sim_ = std::make_unique<zarn::sim::Simulator>(options);
        ASSERT_GT(sim_->ListenTcp("127.0.0.1", 0), 0);
        cs_ = sim_->TcpConnectString();
    }

    Outcome Cmd(std::vector<std::string> args) {
        args.insert(args.begin(), {"-c", cs_});
        return Zarnctl(args);
    }

    zarn::sim::Gen2Tag Tag(size_t i) {
        zarn::sim::Gen2Tag tag;
        sim_->WithDevice([&](zarn::sim::DeviceState& d) { tag = d.tags.at(i); });
        return tag;
    }

    // The inventory --decode records, one per line.
    std::vector<nlohmann::json> DecodedInventory() {
        Outcome r = Cmd({"inventory", "--decode"});
        EXPECT_EQ(r.exit, 0) << r.err;
        std::vector<nlohmann::json> records;
        std::stringstream in(r.out);
        std::string line;
        while (std::getline(in, line)) records.push_back(nlohmann::json::parse(line));
        return records;
    }

    std::unique_ptr<zarn::sim::Simulator> sim_;
    std::string cs_;
};

TEST_F(CommissionTest, ThenInventoryDecodeShowsTheUri) {
    const std::string old = Hex(Tag(1).Epc());
    Outcome r = Cmd({"commission", "--to", "urn:epc:id:sgtin:0614141.812345.6789", "--filter", "3",
                     "--match", old});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("verified: 1 tag reads back 3074257BF7194E4000001A85"), std::string::npos)
        << r.out;
    EXPECT_EQ(Hex(Tag(1).Epc()), "3074257BF7194E4000001A85");
    // The other tags keep their EPCs.
    EXPECT_NE(Hex(Tag(0).Epc()), "3074257BF7194E4000001A85");

    size_t named = 0;
    for (const nlohmann::json& record : DecodedInventory()) {
        ASSERT_TRUE(record.contains("uri"));
        ASSERT_TRUE(record.contains("gs1"));
        if (record["epc"] != "3074257BF7194E4000001A85") {
            EXPECT_TRUE(record["uri"].is_null()) << record.dump();  // the simulator's E2... EPCs
            continue;
        }
        ++named;
        EXPECT_EQ(record["uri"], "urn:epc:id:sgtin:0614141.812345.6789");
        EXPECT_EQ(record["gs1"], "(01)80614141123458(21)6789");
    }
    EXPECT_EQ(named, 1u);
}

TEST_F(CommissionTest, LongerEpcGetsItsPcLengthAndLock) {
    const std::string old = Hex(Tag(0).Epc());
    Outcome r = Cmd({"commission", "--to", "(01)80614141123458(21)ABC-12/x", "--scheme",
                     "SGTIN-198", "--company-prefix-length", "7", "--filter", "1", "--match", old,
                     "--lock", "--access-password", "1234ABCD"});
    ASSERT_EQ(r.exit, 0) << r.err;
    zarn::sim::Gen2Tag tag = Tag(0);
    // 198 bits in 13 words: the PC word's length field says so.
    EXPECT_EQ(tag.Epc().size(), 26u);
    EXPECT_EQ(tag.lock[1], 1) << "EPC bank locked";
    EXPECT_EQ(Hex({tag.reserved.begin() + 4, tag.reserved.begin() + 8}), "1234ABCD");
    bool seen = false;
    for (const nlohmann::json& record : DecodedInventory()) {
        if (record["uri"] == "urn:epc:id:sgtin:0614141.812345.ABC-12%2Fx") seen = true;
    }
    EXPECT_TRUE(seen);
}

TEST_F(CommissionTest, RefusesWithoutATagOrWithABadUri) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    const Case kCases[] = {
        {{"commission", "--to", "urn:epc:id:sgtin:0614141.812345.6789"}, "--match"},
        {{"commission", "--to", "urn:epc:id:sgtin:0614141.812345.6789", "--match",
          "E2000000000000000000001A", "--all"},
         "either --match or --all"},
        {{"commission", "--to", "urn:epc:tag:sgtin-96:3.0614141.812345.06789", "--all"},
         "leading zeros"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.reason);
        Outcome r = Cmd(c.args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    // Nothing was written.
    for (size_t i = 0; i < 3; ++i) EXPECT_NE(Hex(Tag(i).Epc()).substr(0, 2), "30");
}

}  // namespace
