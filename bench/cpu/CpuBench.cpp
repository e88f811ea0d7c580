// CPU per tag report at the rates real readers produce, through the library
// and through a plain single-threaded epoll client that reads the same
// simulators and cuts the frames itself (the least any client pays to get
// the bytes), measured in one run so that their ratio is meaningful on a
// noisy machine. With --slow-callback-ms it measures instead how much
// resident memory the connections hold while a slow application callback
// keeps their queues full.
//   zarn_cpu_bench [--readers N] [--rate R] [--seconds T] [--slow-callback-ms MS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZarnReaderAPI.h"
#include "bench/common/SimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
    int readers = 10;
    double rate = 1000;
    double seconds = 5;
    int slowCallbackMs = 0;
};

std::atomic<uint64_t> g_reports{0};
int g_slowCallbackMs = 0;

int32_t ZR_CALL CountReport(ZR_TAG* tag) {
    if (tag->tagType == ZR_TAG_EPC) g_reports.fetch_add(1, std::memory_order_relaxed);
    if (g_slowCallbackMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(g_slowCallbackMs));
    return 0;
}

struct Usage {
    double cpu = 0;       // seconds, user and system, every thread
    double switches = 0;  // context switches, voluntary or not
};

Usage ProcessUsage() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime),
            static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw)};
}

double ResidentMegabytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

struct Measurement {
    uint64_t reports = 0;
    double cpu = 0;
    double switches = 0;
    double seconds = 0;
    double MicrosPerReport() const {
        return reports ? cpu * 1e6 / static_cast<double>(reports) : 0;
    }
    double Rate() const { return seconds > 0 ? static_cast<double>(reports) / seconds : 0; }
    double SwitchesPerReport() const {
        return reports ? switches / static_cast<double>(reports) : 0;
    }
};

// Runs `work` for a one-second warm-up and then `seconds`, counting reports
// through `count` and this process's CPU over the measured part only.
template <typename Count, typename Work>
Measurement Measure(double seconds, Count count, Work work) {
    const auto warmEnd = Clock::now() + std::chrono::seconds(1);
    work(warmEnd);
    Measurement m;
    const uint64_t reports0 = count();
    const Usage before = ProcessUsage();
    const auto start = Clock::now();
    work(start + std::chrono::microseconds(static_cast<long long>(seconds * 1e6)));
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const Usage after = ProcessUsage();
    m.cpu = after.cpu - before.cpu;
    m.switches = after.switches - before.switches;
    m.reports = count() - reports0;
    return m;
}

Measurement ThroughTheLibrary(const std::vector<std::string>& strings, double seconds) {
    for (const std::string& s : strings) {
        if (ZROpenTcpConnect(s.c_str(), CountReport) != ZR_OK ||
            ZRReadEPC(s.c_str(), 0x1, ZR_READ_CONTINUOUS, ZR_READ_EPC, nullptr, nullptr, nullptr, 0,
                      nullptr, 0) != ZR_OK) {
            std::fprintf(stderr, "could not start reading from %s\n", s.c_str());
            std::exit(2);
        }
    }
    Measurement m = Measure(
        seconds, [] { return g_reports.load(); },
        [](Clock::time_point until) { std::this_thread::sleep_until(until); });
    for (const std::string& s : strings) ZRStopRead(s.c_str());
    ZRCloseAllConnect();
    return m;
}

// The floor: one thread, one epoll set over every reader's socket; each
// readiness is read and cut into frames, and EPC reports are counted.
class EpollClient {
public:
    explicit EpollClient(const std::vector<int>& ports) : epoll_(epoll_create1(EPOLL_CLOEXEC)) {
        // Continuous EPC inventory on antenna 1, and its stop.
        static const uint8_t kRead[] = {0xAA, 0x02, 0x10, 0x00, 0x02, 0x01, 0x01, 0x71, 0xAD};
        for (int port : ports) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<uint16_t>(port));
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
                std::perror("connect");
                std::exit(2);
            }
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            (void)!send(fd, kRead, sizeof kRead, MSG_NOSIGNAL);
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u32 = static_cast<uint32_t>(links_.size());
            epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
            links_.push_back({fd, {}});
        }
    }
    ~EpollClient() {
        static const uint8_t kStop[] = {0xAA, 0x02, 0xFF, 0x00, 0x00, 0xA4, 0x0F};
        for (Link& l : links_) {
            (void)!send(l.fd, kStop, sizeof kStop, MSG_NOSIGNAL);
            close(l.fd);
        }
        close(epoll_);
    }

    uint64_t Reports() const { return reports_; }

    void RunUntil(Clock::time_point until) {
        epoll_event events[16];
        uint8_t buffer[65536];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return;
            int n = epoll_wait(epoll_, events, 16, static_cast<int>(left));
            for (int i = 0; i < n; ++i) {
                Link& link = links_[events[i].data.u32];
                ssize_t got = recv(link.fd, buffer, sizeof buffer, 0);
                if (got > 0) Cut(link, buffer, static_cast<size_t>(got));
            }
        }
    }

private:
    struct Link {
        int fd;
        std::vector<uint8_t> pending;
    };

    void Cut(Link& link, const uint8_t* bytes, size_t count) {
        std::vector<uint8_t>& p = link.pending;
        p.insert(p.end(), bytes, bytes + count);
        size_t pos = 0;
        while (p.size() - pos >= 7) {
            if (p[pos] != 0xAA) {
                ++pos;
                continue;
            }
            size_t size = ((static_cast<size_t>(p[pos + 3]) << 8) | p[pos + 4]) + 7;
            if (p.size() - pos < size) break;
            if ((p[pos + 1] & 0x1F) == 0x12 && p[pos + 2] == 0x00) ++reports_;
            pos += size;
        }
        p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(pos));
    }

    int epoll_;
    std::vector<Link> links_;
    uint64_t reports_ = 0;
};

Measurement ThroughEpoll(const std::vector<int>& ports, double seconds) {
    EpollClient client(ports);
    return Measure(
        seconds, [&] { return client.Reports(); },
        [&](Clock::time_point until) { client.RunUntil(until); });
}

void MeasureSlowCallbackMemory(const std::vector<std::string>& strings, const Settings& s) {
    g_slowCallbackMs = s.slowCallbackMs;
    const double before = ResidentMegabytes();
    for (const std::string& cs : strings) {
        if (ZROpenTcpConnect(cs.c_str(), CountReport) != ZR_OK ||
            ZRReadEPC(cs.c_str(), 0x1, ZR_READ_CONTINUOUS, ZR_READ_EPC, nullptr, nullptr, nullptr,
                      0, nullptr, 0) != ZR_OK) {
            std::fprintf(stderr, "could not start reading from %s\n", cs.c_str());
            std::exit(2);
        }
    }
    double peak = before;
    const auto end =
        Clock::now() + std::chrono::microseconds(static_cast<long long>(s.seconds * 1e6));
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peak = std::max(peak, ResidentMegabytes());
    }
    const uint64_t delivered = g_reports.load();
    g_slowCallbackMs = 0;  // let the stop requests through quickly
    for (const std::string& cs : strings) ZRStopRead(cs.c_str());
    ZRCloseAllConnect();
    std::printf(
        "slow callback %d ms, %d connections: resident memory +%.1f MB (%.1f MB per connection), "
        "%llu reports delivered\n",
        s.slowCallbackMs, s.readers, peak - before, (peak - before) / s.readers,
        static_cast<unsigned long long>(delivered));
}

bool ParseArgs(int argc, char** argv, Settings* s) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--readers")
            s->readers = std::atoi(value);
        else if (name == "--rate")
            s->rate = std::atof(value);
        else if (name == "--seconds")
            s->seconds = std::atof(value);
        else if (name == "--slow-callback-ms")
            s->slowCallbackMs = std::atoi(value);
        else
            return false;
    }
    return argc % 2 == 1 && s->readers > 0 && s->readers <= 10 && s->seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!ParseArgs(argc, argv, &settings)) {
        std::fprintf(
            stderr, "usage: %s [--readers 1-10] [--rate R] [--seconds T] [--slow-callback-ms MS]\n",
            argv[0]);
        return 2;
    }
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g", settings.rate);
    std::vector<std::unique_ptr<zarn::bench::SimProcess>> sims;
    std::vector<std::string> strings;
    std::vector<int> ports;
    for (int i = 0; i < settings.readers; ++i) {
        sims.push_back(std::make_unique<zarn::bench::SimProcess>(
            ZARN_SIM_PROGRAM,
            std::vector<std::string>{"--rate", rate, "--tags", "20", "--keepalive", "0", "--seed",
                                     std::to_string(i + 1)}));
        if (!sims.back()->Started()) {
            std::fprintf(stderr, "simulator %d did not start\n", i);
            return 2;
        }
        strings.push_back(sims.back()->ConnectString());
        ports.push_back(sims.back()->Port());
    }

    if (settings.slowCallbackMs > 0) {
        MeasureSlowCallbackMemory(strings, settings);
        return 0;
    }

    const Measurement library = ThroughTheLibrary(strings, settings.seconds);
    const Measurement floor = ThroughEpoll(ports, settings.seconds);
    std::printf("%d readers x %s reports/s, %.0f s each\n", settings.readers, rate,
                settings.seconds);
    std::printf(
        "library     %6.1f us/report  %8.0f reports/s  %5.1f%% of one core  %.2f context "
        "switches/report\n",
        library.MicrosPerReport(), library.Rate(), 100 * library.cpu / library.seconds,
        library.SwitchesPerReport());
    std::printf(
        "epoll floor %6.1f us/report  %8.0f reports/s  %5.1f%% of one core  %.2f context "
        "switches/report\n",
        floor.MicrosPerReport(), floor.Rate(), 100 * floor.cpu / floor.seconds,
        floor.SwitchesPerReport());
    std::printf(
        "library %.1f us/report, epoll floor %.1f us/report, ratio %.2f\n",
        library.MicrosPerReport(), floor.MicrosPerReport(),
        floor.MicrosPerReport() > 0 ? library.MicrosPerReport() / floor.MicrosPerReport() : 0);
    return 0;
}
