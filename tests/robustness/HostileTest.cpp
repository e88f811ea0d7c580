// Hostile callers: opens, closes and requests racing from several threads;
// a close while the connection's callback runs; a close from inside the
// callback. Nothing may crash or deadlock (a watchdog turns a hang into a
// failure), every call returns a documented code, and no callback runs
// after the close of its connection has returned. Run under
// ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ZarnReaderAPI.h"
#include "sim/Simulator.h"
#include "tests/robustness/RecordCheck.h"
#include "tests/robustness/Watchdog.h"

namespace {

using namespace std::chrono_literals;
using zarn::robustness::Watchdog;

bool IsCommandResult(int32_t r) {
    return r == ZR_OK || r == ZR_ERR_NOT_SENT || r == ZR_ERR_NO_REPLY || (r >= 1 && r <= 255);
}

std::unique_ptr<zarn::sim::Simulator> StreamingReader(uint64_t seed, double rate) {
    zarn::sim::Options options;
    options.seed = seed;
    options.tagCount = 4;
    options.rate = rate;
    options.keepAliveSeconds = 1;
    auto reader = std::make_unique<zarn::sim::Simulator>(options);
    if (reader->ListenTcp("127.0.0.1", 0) <= 0) return nullptr;
    return reader;
}

int32_t StartStream(const std::string& cs) {
    return ZRReadEPC(cs.c_str(), 0x1, 1, 1, nullptr, nullptr, nullptr, 0, nullptr, 0);
}

// ---- racing opens, closes and requests ----

std::atomic<bool> gAllClosed{false};
std::atomic<uint64_t> gLateCallbacks{0};
std::atomic<uint64_t> gRaceRecords{0};
std::atomic<uint64_t> gRaceMalformed{0};

int32_t ZR_CALL CountRecord(ZR_TAG* tag) {
    if (gAllClosed) ++gLateCallbacks;
    if (!zarn::check::RecordFault(*tag).empty()) ++gRaceMalformed;
    ++gRaceRecords;
    return 0;
}

TEST(HostileCallers, RacingOpensClosesAndRequests) {
    Watchdog watchdog("racing opens, closes and requests", 120s);
    std::vector<std::unique_ptr<zarn::sim::Simulator>> readers;
    std::vector<std::string> strings;
    for (uint64_t i = 0; i < 3; ++i) {
        readers.push_back(StreamingReader(10 + i, 2000));
        ASSERT_TRUE(readers.back());
        strings.push_back(readers.back()->TcpConnectString());
    }

    constexpr int kThreads = 4;
    std::atomic<uint64_t> undocumented{0}, calls{0};
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t + 1));
            while (std::chrono::steady_clock::now() < deadline) {
                const std::string& cs = strings[rng() % strings.size()];
                int32_t r = 0;
                bool command = true;
                switch (rng() % 10) {
                    case 0:
                    case 1:
                        r = ZROpenTcpConnect(cs.c_str(), CountRecord);
                        command = false;
                        if (r != ZR_OK && r != ZR_ERR_OPEN) ++undocumented;
                        break;
                    case 2:
                        if (ZRCloseConnect(cs.c_str()) != ZR_OK) ++undocumented;
                        command = false;
                        break;
                    case 3: r = StartStream(cs); break;
                    case 4: r = ZRStopRead(cs.c_str()); break;
                    case 5: {
                        char version[16], model[128];
                        uint32_t runTime = 0;
                        r = ZRGetReaderInfo(cs.c_str(), version, model, &runTime);
                        break;
                    }
                    case 6: {
                        int32_t powers[4];
                        r = ZRGetReaderPower(cs.c_str(), powers, 4);
                        break;
                    }
                    case 7: {
                        uint32_t seconds = 0;
                        r = ZRGetReaderTime(cs.c_str(), &seconds, nullptr);
                        break;
                    }
                    case 8:
                        // Null arguments from a careless caller: refused, nothing sent.
                        r = ZRGetReaderTime(cs.c_str(), nullptr, nullptr);
                        if (r != ZR_ERR_NOT_SENT) ++undocumented;
                        break;
                    default:
                        if (rng() % 8 == 0 && ZRCloseAllConnect() != ZR_OK) ++undocumented;
                        command = false;
                        break;
                }
                ++calls;
                if (command && !IsCommandResult(r)) ++undocumented;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(ZRCloseAllConnect(), ZR_OK);
    gAllClosed = true;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(undocumented.load(), 0u);
    EXPECT_GT(calls.load(), 100u);
    EXPECT_EQ(gLateCallbacks.load(), 0u) << "a callback ran after every connection was closed";
    EXPECT_EQ(gRaceMalformed.load(), 0u);
}

// ---- close while the callback runs ----

std::atomic<int> gSlowEntered{0};
std::atomic<bool> gSlowLeft{false};
std::atomic<bool> gSlowClosed{false};
std::atomic<uint64_t> gSlowAfterClose{0};
std::atomic<int32_t> gSlowRequest{0};
std::string gSlowString;

int32_t ZR_CALL SlowCallback(ZR_TAG* tag) {
    if (gSlowClosed) ++gSlowAfterClose;
    if (tag->tagType != ZR_TAG_EPC || gSlowEntered++ != 0) return 0;
    // A request on its own connection from inside the callback cannot get
    // its reply (replies come through this thread): it must give up, not
    // hang, also while the connection is being closed under it.
    gSlowRequest = ZRSetReaderTime(gSlowString.c_str(), 1, 2);
    std::this_thread::sleep_for(200ms);
    gSlowLeft = true;
    return 0;
}

TEST(HostileCallers, CloseWaitsForARunningCallback) {
    Watchdog watchdog("close while the callback runs", 60s);
    auto reader = StreamingReader(21, 500);
    ASSERT_TRUE(reader);
    gSlowString = reader->TcpConnectString();
    ASSERT_EQ(ZROpenTcpConnect(gSlowString.c_str(), SlowCallback), ZR_OK);
    ASSERT_EQ(StartStream(gSlowString), ZR_OK);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (gSlowEntered == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(gSlowEntered.load(), 0) << "no report arrived";

    EXPECT_EQ(ZRCloseConnect(gSlowString.c_str()), ZR_OK);
    gSlowClosed = true;
    EXPECT_TRUE(gSlowLeft) << "close returned while the callback was still running";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(gSlowAfterClose.load(), 0u);
    // The request made from inside the callback ended with a documented
    // failure: no reply can reach it, or the link was closed under it.
    EXPECT_TRUE(gSlowRequest == ZR_ERR_NO_REPLY || gSlowRequest == ZR_ERR_NOT_SENT) << gSlowRequest;
}

// ---- close from inside the callback ----

std::atomic<int> gSelfCalls{0};
std::atomic<int> gSelfCloseResult{-100};
std::atomic<bool> gSelfClosed{false};

int32_t ZR_CALL ClosingCallback(ZR_TAG* tag) {
    if (gSelfCalls++ != 0) return 0;
    gSelfCloseResult = ZRCloseConnect(tag->connectString);
    gSelfClosed = true;
    return 0;
}

TEST(HostileCallers, CallbackClosesItsOwnConnection) {
    Watchdog watchdog("close from inside the callback", 60s);
    auto reader = StreamingReader(31, 2000);
    ASSERT_TRUE(reader);
    const std::string cs = reader->TcpConnectString();
    ASSERT_EQ(ZROpenTcpConnect(cs.c_str(), ClosingCallback), ZR_OK);
    ASSERT_EQ(StartStream(cs), ZR_OK);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!gSelfClosed && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(gSelfClosed) << "the callback's close did not return";
    EXPECT_EQ(gSelfCloseResult.load(), ZR_OK);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(gSelfCalls.load(), 1) << "records delivered after the callback closed";
    // The connection is gone from the registry: requests are not sent, and
    // the same string opens again.
    EXPECT_EQ(ZRStopRead(cs.c_str()), ZR_ERR_NOT_SENT);
    ASSERT_EQ(ZROpenTcpConnect(cs.c_str(), nullptr), ZR_OK);
    EXPECT_EQ(ZRStopRead(cs.c_str()), ZR_OK);
    EXPECT_EQ(ZRCloseAllConnect(), ZR_OK);
}

}  // namespace
