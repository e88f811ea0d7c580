// Ten readers streaming at once for a while (30 s by default), with queries
// interleaved, against simulator processes: prints reports per second in
// total and the CPU this process (the library and the query threads) used,
// and checks that every report arrived once and in order and that no query
// timed out. Exit status 1 when a check fails.
//   zarn_many_readers_bench [seconds] [reports per second per reader, 0 = flat out]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/robustness/many_readers.h"

extern char** environ;

namespace {

struct SimProcess {
    pid_t pid = -1;
    std::string connectString;
};

// Starts one simulator on a free port and reads the port it printed.
SimProcess StartSimulator(int index, const std::string& rate) {
    SimProcess sim;
    int out[2];
    if (pipe(out) != 0) return sim;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string seed = std::to_string(index + 1);
    std::vector<std::string> args = {
        ZARN_SIM_PROGRAM, "--listen", "127.0.0.1:0", "--number-reports",
        "--tags",         "8",        "--rate",      rate,
        "--keepalive",    "1",        "--seed",      seed};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&sim.pid, ZARN_SIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
        sim.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    FILE* stream = fdopen(out[0], "r");
    char line[128] = {};
    char address[64] = {};
    int port = 0;
    if (stream && std::fgets(line, sizeof line, stream) &&
        std::sscanf(line, "listening on %63[^:]:%d", address, &port) == 2)
        sim.connectString = std::string(address) + ":" + std::to_string(port);
    if (stream) std::fclose(stream);
    return sim;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30;
    const std::string rate = argc > 2 ? argv[2] : "1000";
    constexpr int kReaders = 10;

    std::vector<SimProcess> sims;
    std::vector<std::string> strings;
    for (int i = 0; i < kReaders; ++i) {
        sims.push_back(StartSimulator(i, rate));
        if (sims.back().connectString.empty()) {
            std::fprintf(stderr, "simulator %d did not start\n", i);
            for (SimProcess& s : sims)
                if (s.pid > 0) kill(s.pid, SIGTERM);
            return 2;
        }
        strings.push_back(sims.back().connectString);
    }

    auto result = zarn::robustness::RunManyReaders(
        strings, std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));

    for (SimProcess& s : sims) {
        kill(s.pid, SIGTERM);
        waitpid(s.pid, nullptr, 0);
    }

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
