// The exports end to end over TCP against the simulator.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZarnReaderAPI.h"
#include "protocol/Hex.h"
#include "sim/Simulator.h"
#include "tests/support/TagRecorder.h"

namespace {

using namespace std::chrono_literals;

using zarn::testing::EpcHex;
using zarn::testing::TagRecorder;
constexpr auto Record = zarn::testing::RecordTag;

class SimApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        zarn::sim::Options options;
        options.tagCount = 5;
        options.keepAliveSeconds = 0;
        sim_ = std::make_unique<zarn::sim::Simulator>(options);
        ASSERT_GT(sim_->ListenTcp("127.0.0.1", 0), 0);
        cs_ = sim_->TcpConnectString();
    }
    void TearDown() override { ZRCloseAllConnect(); }
    // Tags the simulator shows on antenna 1.
    std::vector<std::string> EpcsOnAntenna1() {
        std::vector<std::string> epcs;
        sim_->WithDevice([&](zarn::sim::DeviceState& d) {
            for (const auto& t : d.tags)
                if (t.antennas & 1) epcs.push_back(EpcHex(t));
        });
        return epcs;
    }

    std::unique_ptr<zarn::sim::Simulator> sim_;
    std::string cs_;
    TagRecorder recorder_;
};

TEST_F(SimApiTest, OpeningTheSameStringTwiceFailsAndTheFirstKeepsWorking) {
    ASSERT_EQ(ZROpenTcpConnect(cs_.c_str(), Record), ZR_OK);
    EXPECT_EQ(ZROpenTcpConnect(cs_.c_str(), Record), ZR_ERR_OPEN);
    char serial[1100];
    EXPECT_EQ(ZRGetReaderSN(cs_.c_str(), serial), 0);
    std::string expected;
    sim_->WithDevice([&](zarn::sim::DeviceState& d) { expected = d.identity.serial; });
    EXPECT_EQ(serial, expected);
}

TEST_F(SimApiTest, TenConnectionsAtMost) {
    // Different strings naming the same reader are different connections;
    // the port's trailing characters are ignored by the parser.
    std::vector<std::string> strings;
    for (int i = 0; i < 11; ++i) strings.push_back(cs_ + static_cast<char>('a' + i));
    for (int i = 0; i < 10; ++i) ASSERT_EQ(ZROpenTcpConnect(strings[i].c_str(), nullptr), ZR_OK);
    EXPECT_EQ(ZROpenTcpConnect(strings[10].c_str(), nullptr), ZR_ERR_OPEN);
    EXPECT_EQ(ZRCloseConnect(strings[3].c_str()), 0);
    EXPECT_EQ(ZROpenTcpConnect(strings[10].c_str(), nullptr), ZR_OK);
    char serial[1100];
    EXPECT_EQ(ZRGetReaderSN(strings[3].c_str(), serial), ZR_ERR_NOT_SENT);
    EXPECT_EQ(ZRGetReaderSN(strings[10].c_str(), serial), 0);
}

TEST_F(SimApiTest, QueriesAndSettingsReachTheReader) {
    ASSERT_EQ(ZROpenTcpConnect(cs_.c_str(), Record), ZR_OK);
    char version[32] = {}, model[128] = {}, mac[32] = {}, baseband[32] = {};
    uint32_t runTime = 0;
    EXPECT_EQ(ZRGetReaderInfo(cs_.c_str(), version, model, &runTime), 0);
    EXPECT_EQ(ZRGetReaderMAC(cs_.c_str(), mac), 0);
    EXPECT_EQ(ZRGetBaseBandInfo(cs_.c_str(), baseband), 0);
    sim_->WithDevice([&](zarn::sim::DeviceState& d) {
        EXPECT_EQ(model, d.identity.model);
        char expectedMac[32];
        std::snprintf(expectedMac, sizeof expectedMac, "%02X-%02X-%02X-%02X-%02X-%02X",
                      d.identity.mac[0], d.identity.mac[1], d.identity.mac[2], d.identity.mac[3],
                      d.identity.mac[4], d.identity.mac[5]);
        EXPECT_STREQ(mac, expectedMac);
    });

    EXPECT_EQ(ZRSetReaderTime(cs_.c_str(), 1700000000, 250000), 0);
    uint32_t seconds = 0, micros = 0;
    EXPECT_EQ(ZRGetReaderTime(cs_.c_str(), &seconds, &micros), 0);
    // The clock runs on from the value set.
    EXPECT_GE(seconds, 1700000000u);
    EXPECT_LT(seconds, 1700000000u + 30);

    int32_t powers[24];
    std::fill(std::begin(powers), std::end(powers), -1);
    powers[1] = 21;
    EXPECT_EQ(ZRSetReaderPower(cs_.c_str(), powers, 24), 0);
    int32_t read[24];
    EXPECT_EQ(ZRGetReaderPower(cs_.c_str(), read, 24), 0);
    EXPECT_EQ(read[1], 21);
    sim_->WithDevice([&](zarn::sim::DeviceState& d) { EXPECT_EQ(d.power[1], 21); });
}

TEST_F(SimApiTest, SingleInventoryReportsEveryVisibleTagThenEnds) {
    ASSERT_EQ(ZROpenTcpConnect(cs_.c_str(), Record), ZR_OK);
    ASSERT_EQ(ZRReadEPC(cs_.c_str(), 0x1, 0, 2, nullptr, nullptr, nullptr, 0, nullptr, 0), 0);
    ASSERT_TRUE(recorder_.WaitForReadEnds(1));
    auto tags = recorder_.Snapshot();
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(tags.back().tagType, ZR_TAG_READ_END);
    std::vector<std::string> seen;
    for (const ZR_TAG& t : tags) {
        EXPECT_STREQ(t.connectString, cs_.c_str());
        EXPECT_EQ(t.connectStringLen, static_cast<int32_t>(cs_.size()));
        if (t.tagType != ZR_TAG_EPC) continue;
        seen.push_back(t.epc);
        EXPECT_EQ(t.antenna, 1);
        EXPECT_EQ(t.pcLen, 4);
        EXPECT_GT(t.tidLen, 0) << "read type 2 asks for the TID";
    }
    auto expected = EpcsOnAntenna1();
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
}

TEST_F(SimApiTest, EachConnectionStampsItsOwnString) {
    std::string other = cs_ + "b";
    ASSERT_EQ(ZROpenTcpConnect(cs_.c_str(), Record), ZR_OK);
    ASSERT_EQ(ZROpenTcpConnect(other.c_str(), Record), ZR_OK);
    ASSERT_EQ(ZRReadEPC(cs_.c_str(), 0x1, 0, 1, nullptr, nullptr, nullptr, 0, nullptr, 0), 0);
    ASSERT_EQ(ZRReadEPC(other.c_str(), 0x1, 0, 1, nullptr, nullptr, nullptr, 0, nullptr, 0), 0);
    ASSERT_TRUE(recorder_.WaitForReadEnds(2));
    std::map<std::string, int> ends;
    for (const ZR_TAG& t : recorder_.Snapshot())
        if (t.tagType == ZR_TAG_READ_END) ends[t.connectString]++;
    EXPECT_EQ(ends[cs_], 1);
    EXPECT_EQ(ends[other], 1);
}

TEST_F(SimApiTest, ContinuousInventoryRunsUntilStopped) {
    ASSERT_EQ(ZROpenTcpConnect(cs_.c_str(), Record), ZR_OK);
    ASSERT_EQ(ZRReadEPC(cs_.c_str(), 0xF, 1, 1, nullptr, nullptr, nullptr, 0, nullptr, 0), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ZRStopRead(cs_.c_str()), 0);
    ASSERT_TRUE(recorder_.WaitForReadEnds(1));
    auto tags = recorder_.Snapshot();
    EXPECT_GT(tags.size(), EpcsOnAntenna1().size()) << "more than one round was reported";
}

TEST_F(SimApiTest, WriteReachesTheSelectedTag) {
    ASSERT_EQ(ZROpenTcpConnect(cs_.c_str(), Record), ZR_OK);
    std::string epc;
    sim_->WithDevice([&](zarn::sim::DeviceState& d) {
        for (auto& t : d.tags) t.antennas = 1;
        epc = EpcHex(d.tags[0]);
    });
    EXPECT_EQ(ZRWriteEPC(cs_.c_str(), 0x1, 3, "11223344", 1, epc.c_str(), nullptr, 0, 0, 0), 0);
    sim_->WithDevice([&](zarn::sim::DeviceState& d) {
        ASSERT_GE(d.tags[0].user.size(), 4u);
        EXPECT_EQ(zarn::BytesToHex(d.tags[0].user.data(), 4), "11223344");
        ASSERT_GE(d.tags[1].user.size(), 4u);
        EXPECT_NE(zarn::BytesToHex(d.tags[1].user.data(), 4), "11223344") << "not selected";
    });
    // A new EPC lands after a fresh PC word.
    EXPECT_EQ(ZRWriteEPC(cs_.c_str(), 0x1, 1, "AABBCCDD", 1, epc.c_str(), nullptr, 0, 0, 0), 0);
    sim_->WithDevice([&](zarn::sim::DeviceState& d) { EXPECT_EQ(EpcHex(d.tags[0]), "AABBCCDD"); });
}

TEST_F(SimApiTest, SilentReaderGivesNoReply) {
    ASSERT_EQ(ZROpenTcpConnect(cs_.c_str(), Record), ZR_OK);
    zarn::sim::Faults faults;
    faults.silent = true;
    sim_->SetFaults(faults);
    char serial[1100];
    EXPECT_EQ(ZRGetReaderSN(cs_.c_str(), serial), ZR_ERR_NO_REPLY);
    sim_->SetFaults({});
    EXPECT_EQ(ZRGetReaderSN(cs_.c_str(), serial), 0);
}

// Two callers on one connection each get their own reply.
TEST_F(SimApiTest, ConcurrentRequestsOnOneConnectionEachGetTheirReply) {
    ASSERT_EQ(ZROpenTcpConnect(cs_.c_str(), Record), ZR_OK);
    std::string serialExpected;
    sim_->WithDevice([&](zarn::sim::DeviceState& d) { serialExpected = d.identity.serial; });
    std::atomic<int> failures{0};
    std::thread a([&] {
        char serial[1100];
        for (int i = 0; i < 200; ++i)
            if (ZRGetReaderSN(cs_.c_str(), serial) != 0 || serialExpected != serial) ++failures;
    });
    std::thread b([&] {
        char mac[32];
        for (int i = 0; i < 200; ++i)
            if (ZRGetReaderMAC(cs_.c_str(), mac) != 0 || std::strlen(mac) != 17) ++failures;
    });
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
}

// A callback that closes its own connection neither crashes nor deadlocks.
std::atomic<int> g_closedFromCallback{0};
int32_t ZR_CALL CloseOwnConnection(ZR_TAG* tag) {
    if (g_closedFromCallback++ == 0) ZRCloseConnect(tag->connectString);
    return 0;
}

TEST_F(SimApiTest, CallbackMayCloseItsOwnConnection) {
    g_closedFromCallback = 0;
    ASSERT_EQ(ZROpenTcpConnect(cs_.c_str(), CloseOwnConnection), ZR_OK);
    ASSERT_EQ(ZRReadEPC(cs_.c_str(), 0xF, 1, 1, nullptr, nullptr, nullptr, 0, nullptr, 0), 0);
    char serial[1100];
    int32_t result = 0;
    for (int i = 0; i < 100 && result != ZR_ERR_NOT_SENT; ++i) {
        std::this_thread::sleep_for(20ms);
        result = ZRGetReaderSN(cs_.c_str(), serial);
    }
    EXPECT_EQ(result, ZR_ERR_NOT_SENT);
    EXPECT_GE(g_closedFromCallback.load(), 1);
    // The string can be opened again.
    EXPECT_EQ(ZROpenTcpConnect(cs_.c_str(), Record), ZR_OK);
    EXPECT_EQ(ZRStopRead(cs_.c_str()), 0);
}

TEST_F(SimApiTest, NullCallbackDropsRecordsQuietly) {
    ASSERT_EQ(ZROpenTcpConnect(cs_.c_str(), nullptr), ZR_OK);
    ASSERT_EQ(ZRReadEPC(cs_.c_str(), 0x1, 0, 1, nullptr, nullptr, nullptr, 0, nullptr, 0), 0);
    char serial[1100];
    EXPECT_EQ(ZRGetReaderSN(cs_.c_str(), serial), 0);
    EXPECT_TRUE(recorder_.Snapshot().empty());
}

}  // namespace

namespace {

// Polls ZRGetLinkState until it leaves ZR_LINK_UP or about two seconds pass.
int32_t WaitLinkNotUp(const char* cs, int32_t* reason) {
    for (int i = 0; i < 200; ++i) {
        int32_t state = ZRGetLinkState(cs, reason);
        if (state != ZR_LINK_UP) return state;
        std::this_thread::sleep_for(10ms);
    }
    return ZRGetLinkState(cs, reason);
}

TEST_F(SimApiTest, LinkStateFollowsTheLinkFromOpenToHangUpToClose) {
    int32_t reason = 99;
    EXPECT_EQ(ZRGetLinkState(cs_.c_str(), &reason), ZR_LINK_NOT_OPEN);
    EXPECT_EQ(reason, ZR_LINK_REASON_NONE);
    EXPECT_EQ(ZRGetLinkState(nullptr, nullptr), ZR_LINK_NOT_OPEN);

    ASSERT_EQ(ZROpenTcpConnect(cs_.c_str(), Record), ZR_OK);
    reason = 99;
    EXPECT_EQ(ZRGetLinkState(cs_.c_str(), &reason), ZR_LINK_UP);
    EXPECT_EQ(reason, ZR_LINK_REASON_NONE);
    EXPECT_EQ(ZRGetLinkState(cs_.c_str(), nullptr), ZR_LINK_UP);

    sim_->Stop();  // the reader hangs up
    EXPECT_EQ(WaitLinkNotUp(cs_.c_str(), &reason), ZR_LINK_ENDED)
        << "the hang-up was not noticed within about two seconds";
    EXPECT_EQ(reason, ZR_LINK_REASON_PEER_CLOSED);
    char serial[1100];
    EXPECT_EQ(ZRGetReaderSN(cs_.c_str(), serial), ZR_ERR_NOT_SENT);

    ZRCloseConnect(cs_.c_str());
    EXPECT_EQ(ZRGetLinkState(cs_.c_str(), &reason), ZR_LINK_NOT_OPEN);
    EXPECT_EQ(reason, ZR_LINK_REASON_NONE);
}

}  // namespace

namespace {

TEST_F(SimApiTest, ALongModelNameFitsTheBufferTheHeaderAsksFor) {
    // The longest name a reply can carry: 1024 data bytes less the version,
    // the length field and the run time.
    const std::string longest(1014, 'M');
    sim_->WithDevice([&](zarn::sim::DeviceState& d) { d.identity.model = longest; });
    ASSERT_EQ(ZROpenTcpConnect(cs_.c_str(), nullptr), ZR_OK);
    char version[16] = {};
    std::vector<char> model(1015, '\x7F');
    uint32_t runTime = 0;
    ASSERT_EQ(ZRGetReaderInfo(cs_.c_str(), version, model.data(), &runTime), 0);
    EXPECT_EQ(std::string(model.data()), longest);
}

}  // namespace
