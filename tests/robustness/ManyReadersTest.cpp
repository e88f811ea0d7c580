// Ten readers streaming at once, with queries interleaved: every numbered
// report reaches its connection's callback exactly once and in order, and
// no query runs into its time-out. A few seconds here; the quoted figures
// come from bench/soak/many_readers (or ZARN_MANY_READERS_SECONDS).
#include <gtest/gtest.h>

#include <memory>

#include "sim/Simulator.h"
#include "tests/robustness/Env.h"
#include "tests/robustness/ManyReaders.h"

namespace {

using namespace std::chrono_literals;
using zarn::robustness::RunManyReaders;

constexpr int kReaders = 10;  // the registry's limit

TEST(ManyReaders, EveryReportOnceAndInOrderWhileQuerying) {
    std::vector<std::unique_ptr<zarn::sim::Simulator>> readers;
    std::vector<std::string> connectStrings;
    for (int i = 0; i < kReaders; ++i) {
        zarn::sim::Options options;
        options.seed = static_cast<uint64_t>(i + 1);
        options.tagCount = 8;
        options.numberReports = true;
        options.rate = 1000;
        options.keepAliveSeconds = 1;  // keep-alives and their answers mixed in
        readers.push_back(std::make_unique<zarn::sim::Simulator>(options));
        ASSERT_GT(readers.back()->ListenTcp("127.0.0.1", 0), 0);
        connectStrings.push_back(readers.back()->TcpConnectString());
    }

    auto result = RunManyReaders(connectStrings,
                                 zarn::robustness::SecondsFromEnv("ZARN_MANY_READERS_SECONDS", 3));

    for (const auto& s : result.streams) {
        SCOPED_TRACE(s.connectString);
        EXPECT_EQ(s.openResult, ZR_OK);
        EXPECT_EQ(s.readResult, ZR_OK);
        EXPECT_EQ(s.stopResult, ZR_OK);
        EXPECT_GT(s.reports, 0u);
        EXPECT_EQ(s.outOfOrder, 0u) << s.firstFault;
        EXPECT_EQ(s.malformed, 0u) << s.firstFault;
        EXPECT_GT(s.queries, 0u);
        EXPECT_EQ(s.timeouts, 0u);
        EXPECT_EQ(s.otherFailures, 0u);
    }
    std::printf(
        "many readers: %d connections, %.1f s, %llu reports (%.0f/s), CPU %.2f s (%.0f%%)\n",
        kReaders, result.seconds, static_cast<unsigned long long>(result.TotalReports()),
        result.TotalReports() / result.seconds, result.cpuSeconds,
        100 * result.cpuSeconds / result.seconds);
}

}  // namespace
