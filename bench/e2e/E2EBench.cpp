// End-to-end figures, in one run, against the simulator on loopback:
//   (a) a bare TCP round trip of the serial-number request, no library;
//   (b) the same round trip through ZRGetReaderSN, and the ratio b/a;
//   (c) EPC reports per second delivered to a no-op callback while the
//       simulator streams as fast as the link takes them;
//   (d) CPU used by ten idle open connections over five seconds.
// Absolute times vary from machine to machine; the ratio is the figure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZarnReaderAPI.h"
#include "protocol/Management.h"
#include "sim/Simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Percentiles {
    double p50, p99;
};

Percentiles Summarise(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<size_t>(q * (micros.size() - 1))]; };
    return {at(0.50), at(0.99)};
}

int ConnectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// (a) The serial-number request written and its reply read whole, by hand.
std::vector<double> BareRoundTrips(int port, int count) {
    int fd = ConnectLoopback(port);
    zarn::Frame_0101_33 request;
    const uint8_t* bytes = nullptr;
    int length = request.GetFrame(&bytes);
    std::vector<double> times;
    uint8_t reply[2048];
    for (int i = 0; i < count; ++i) {
        auto begin = Clock::now();
        if (::send(fd, bytes, static_cast<size_t>(length), 0) != length) std::exit(1);
        size_t have = 0;
        size_t need = 5;
        while (have < need) {
            ssize_t n = ::recv(fd, reply + have, sizeof reply - have, 0);
            if (n <= 0) std::exit(1);
            have += static_cast<size_t>(n);
            if (have >= 5) need = static_cast<size_t>((reply[3] << 8) | reply[4]) + 7;
        }
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    ::close(fd);
    return times;
}

// (b) The same through the library.
std::vector<double> LibraryRoundTrips(const std::string& cs, int count) {
    std::vector<double> times;
    char serial[1100];
    for (int i = 0; i < count; ++i) {
        auto begin = Clock::now();
        if (ZRGetReaderSN(cs.c_str(), serial) != 0) {
            std::fprintf(stderr, "ZRGetReaderSN failed\n");
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    return times;
}

std::atomic<uint64_t> g_reports{0};
int32_t CountReport(ZR_TAG* tag) {
    if (tag->tagType == ZR_TAG_EPC) g_reports.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    int requests = argc > 1 ? std::atoi(argv[1]) : 5000;
    double streamSeconds = argc > 2 ? std::atof(argv[2]) : 5.0;

    zarn::sim::Options options;
    options.keepAliveSeconds = 0;
    options.rate = 0;  // as fast as the link takes them
    options.tagCount = 200;
    zarn::sim::Simulator sim(options);
    int port = sim.ListenTcp("127.0.0.1", 0);
    if (port <= 0) return 1;
    std::string cs = sim.TcpConnectString();

    // Warm both paths before measuring.
    BareRoundTrips(port, 200);
    Percentiles bare = Summarise(BareRoundTrips(port, requests));

    if (ZROpenTcpConnect(cs.c_str(), CountReport) != 0) return 1;
    LibraryRoundTrips(cs, 200);
    Percentiles lib = Summarise(LibraryRoundTrips(cs, requests));
    sim.ClearReceivedFrames();

    std::printf("round trip of the serial-number request over %d requests (microseconds)\n",
                requests);
    std::printf("  (a) bare TCP          p50 %8.1f   p99 %8.1f\n", bare.p50, bare.p99);
    std::printf("  (b) ZRGetReaderSN     p50 %8.1f   p99 %8.1f\n", lib.p50, lib.p99);
    std::printf("  b/a                   p50 %8.2f   p99 %8.2f\n", lib.p50 / bare.p50,
                lib.p99 / bare.p99);

    // (c) Continuous inventory on four antennas at full speed.
    if (ZRReadEPC(cs.c_str(), 0xF, 1, 1, nullptr, nullptr, nullptr, 0, nullptr, 0) != 0) {
        std::fprintf(stderr, "ZRReadEPC failed\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    uint64_t before = g_reports.load();
    double cpuBefore = CpuSeconds();
    auto begin = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(streamSeconds));
    uint64_t after = g_reports.load();
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    double cpu = CpuSeconds() - cpuBefore;
    ZRStopRead(cs.c_str());
    ZRCloseAllConnect();
    std::printf(
        "(c) EPC reports delivered to a no-op callback: %.0f per second "
        "(%.1f s, process CPU incl. simulator %.0f%% of one core)\n",
        static_cast<double>(after - before) / seconds, seconds, 100 * cpu / seconds);

    // (d) Ten idle connections, one simulator each, nothing streaming.
    std::vector<std::unique_ptr<zarn::sim::Simulator>> sims;
    std::vector<std::string> strings;
    for (int i = 0; i < 10; ++i) {
        sims.push_back(std::make_unique<zarn::sim::Simulator>(options));
        sims.back()->ListenTcp("127.0.0.1", 0);
        strings.push_back(sims.back()->TcpConnectString());
        if (ZROpenTcpConnect(strings.back().c_str(), CountReport) != 0) return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double idleBefore = CpuSeconds();
    auto idleBegin = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    double idleCpu = CpuSeconds() - idleBefore;
    double idleSeconds = std::chrono::duration<double>(Clock::now() - idleBegin).count();
    ZRCloseAllConnect();
    std::printf(
        "(d) ten idle open connections: %.3f%% of one core over %.1f s "
        "(process incl. ten idle simulators)\n",
        100 * idleCpu / idleSeconds, idleSeconds);
    return 0;
}
