// Streams a continuous inventory at rate 0 (as fast as the link takes it)
// from an in-process simulator to a plain TCP client on loopback that only
// reads and counts frames, and prints EPC reports per second.
//
//   zarn_sim_bench [seconds=3] [tags=1000] [runs=3] [scenario]
//
// With "scenario" the tags come from a scenario file instead: generated,
// on antennas 1-4, at an RSSI drawn each round and in view in windows, so
// every round is drawn anew (the dynamic plan) rather than copied.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/TagRequests.h"
#include "sim/Simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

void SendFrame(int fd, const zarn::BaseFrame& frame) {
    const uint8_t* p = nullptr;
    int n = frame.GetFrame(&p);
    if (send(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL) != n) std::perror("send");
}

double OneRun(double seconds, int tags, const std::string& scenario) {
    zarn::sim::Options options;
    options.rate = 0;
    options.tagCount = tags;
    options.keepAliveSeconds = 0;
    options.scenarioFile = scenario;
    zarn::sim::Simulator sim(options);
    int port = sim.ListenTcp();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    SendFrame(fd, zarn::Frame_0010_10(0xF, 1, 1, nullptr, nullptr, nullptr, 0, nullptr, 0));

    // Count whole frames by walking their length fields across reads.
    std::vector<uint8_t> buffer(1 << 20);
    uint8_t header[5];
    size_t headerHave = 0, skip = 0;
    uint64_t reports = 0, bytes = 0;
    auto start = Clock::now();
    auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        bytes += static_cast<uint64_t>(n);
        size_t i = 0, size = static_cast<size_t>(n);
        while (i < size) {
            if (skip > 0) {
                size_t take = std::min(skip, size - i);
                skip -= take;
                i += take;
                continue;
            }
            header[headerHave++] = buffer[i++];
            if (headerHave == 5) {
                if (header[2] == 0x00 && (header[1] & 0x0F) == 2) ++reports;
                skip = ((static_cast<size_t>(header[3]) << 8) | header[4]) + 2;
                headerHave = 0;
            }
        }
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    close(fd);
    sim.Stop();
    double rate = static_cast<double>(reports) / elapsed;
    std::printf("  run: %llu reports, %.1f MB in %.2f s = %.0f reports/s\n",
                static_cast<unsigned long long>(reports), static_cast<double>(bytes) / 1e6, elapsed,
                rate);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    int tags = argc > 2 ? std::atoi(argv[2]) : 1000;
    int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    std::string scenario;
    if (argc > 4 && std::strcmp(argv[4], "scenario") == 0) {
        scenario = "zarn_sim_bench_scenario.toml";
        std::ofstream(scenario) << "rate = 0\nkeepalive = 0\nantennas = \"1-4\"\n"
                                << "[generate]\ncount = " << tags
                                << "\nrssi = [150, 220]\n"
                                   "[[generate.seen]]\nantennas = \"1-4\"\nuntil = 100000\n";
    }
    std::printf(
        "simulator streaming bench: continuous inventory, rate 0, %d tags%s, loopback TCP\n", tags,
        scenario.empty() ? "" : " from a scenario (windows, RSSI drawn per round)");
    std::vector<double> rates;
    for (int r = 0; r < runs; ++r) rates.push_back(OneRun(seconds, tags, scenario));
    if (!scenario.empty()) std::remove(scenario.c_str());
    std::sort(rates.begin(), rates.end());
    std::printf("median: %.0f EPC reports/s\n", rates[rates.size() / 2]);
    return 0;
}
