// Ten readers streaming at once for a while (30 s by default), with queries
// interleaved, against simulator processes: prints reports per second in
// total and the CPU this process (the library and the query threads) used,
// and checks that every report arrived once and in order and that no query
// timed out. Exit status 1 when a check fails.
//   zarn_many_readers_bench [seconds] [reports per second per reader, 0 = flat out]
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/SimProcess.h"
#include "tests/robustness/ManyReaders.h"

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30;
    const std::string rate = argc > 2 ? argv[2] : "1000";
    constexpr int kReaders = 10;

    std::vector<std::unique_ptr<zarn::bench::SimProcess>> sims;
    std::vector<std::string> strings;
    for (int i = 0; i < kReaders; ++i) {
        sims.push_back(std::make_unique<zarn::bench::SimProcess>(
            ZARN_SIM_PROGRAM,
            std::vector<std::string>{"--number-reports", "--tags", "8", "--rate", rate,
                                     "--keepalive", "1", "--seed", std::to_string(i + 1)}));
        if (!sims.back()->Started()) {
            std::fprintf(stderr, "simulator %d did not start\n", i);
            return 2;
        }
        strings.push_back(sims.back()->ConnectString());
    }

    auto result = zarn::robustness::RunManyReaders(
        strings, std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));

    sims.clear();

    bool ok = true;
    uint64_t queries = 0, timeouts = 0;
    for (const auto& s : result.streams) {
        queries += s.queries;
        timeouts += s.timeouts;
        if (s.openResult || s.readResult || s.stopResult || s.outOfOrder || s.malformed ||
            s.timeouts || s.otherFailures || s.reports == 0) {
            ok = false;
            std::printf(
                "%s: open %d read %d stop %d, %llu reports, %llu out of order, %llu "
                "malformed, %llu timeouts, %llu other failures %s\n",
                s.connectString.c_str(), s.openResult, s.readResult, s.stopResult,
                static_cast<unsigned long long>(s.reports),
                static_cast<unsigned long long>(s.outOfOrder),
                static_cast<unsigned long long>(s.malformed),
                static_cast<unsigned long long>(s.timeouts),
                static_cast<unsigned long long>(s.otherFailures), s.firstFault.c_str());
        }
    }
    const double total = static_cast<double>(result.TotalReports());
    std::printf("readers               %d (simulator rate %s reports/s each)\n", kReaders,
                rate.c_str());
    std::printf("streaming time        %.1f s\n", result.seconds);
    std::printf("reports delivered     %.0f (%.0f per second in total)\n", total,
                total / result.seconds);
    std::printf("queries interleaved   %llu, timed out %llu\n",
                static_cast<unsigned long long>(queries),
                static_cast<unsigned long long>(timeouts));
    std::printf("CPU of this process   %.2f s (%.1f%% of one core)\n", result.cpuSeconds,
                100 * result.cpuSeconds / result.seconds);
    std::printf("every report once and in order, no time-out: %s\n", ok ? "yes" : "NO");
    return ok ? 0 : 1;
}
