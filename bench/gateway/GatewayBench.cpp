// zarn_gateway_bench: N gateway processes x M simulated readers x R reports/s
// -> mosquitto -> one subscriber, for a fixed time. Prints the end-to-end
// latency from the simulator's report time stamp to the subscriber (p50,
// p99), messages and reports per second at the subscriber, whether anything
// was lost, and the gateways' CPU per report beside the library's own CPU
// per report: a library-only client (this program, re-run as a child with
// --library-client) opens ten of the same simulators through the public
// header, counts the reports in its callback and measures getrusage.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZarnReaderAPI.h"
#include "sim/Simulator.h"
#include "tests/gateway/BrokerFixture.h"

using namespace zarn::gateway::testing;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int gateways = 5;
    int readers = 10;
    double rate = 200;
    double seconds = 30;
    double warmup = 3;
    int batchMs = 25;  // the gateway's defaults
    int batchRecords = 100;
    std::string store;      // the outbox files under here ("" = the bench's temp dir)
    bool presence = false;  // report = ["presence"] on `tags` distinct tags per reader
    int tags = 1000;
    bool gs1Tags = false;  // the readers' tags are SGTIN-96 (the numbered serials stay valid)
    bool decode = false;   // decode = true in every reader's section
};

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double CpuSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// utime + stime of a process, in seconds.
double ProcessCpu(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
        size_t space = text.find(' ', at);
        fields.push_back(text.substr(at, space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    // fields[0] is the state (field 3); utime and stime are fields 14 and 15.
    if (fields.size() < 13) return 0;
    double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

// ---- the library-only client ----

std::atomic<uint64_t> g_reports{0};

int32_t ZR_CALL CountReport(ZR_TAG* tag) {
    if (tag && tag->tagType == ZR_TAG_EPC) g_reports.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// Opens the given connections, streams for warmup + seconds, prints
// "cpu_seconds reports" measured over the last `seconds`.
int LibraryClient(double warmup, double seconds, const std::vector<std::string>& connections) {
    for (const std::string& c : connections) {
        if (ZROpenTcpConnect(c.c_str(), CountReport) != ZR_OK ||
            ZRReadEPC(c.c_str(), 1, ZR_READ_CONTINUOUS, ZR_READ_EPC, nullptr, nullptr, nullptr, 0,
                      nullptr, 0) != ZR_OK) {
            std::fprintf(stderr, "library client: cannot read from %s\n", c.c_str());
            return 1;
        }
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    uint64_t first = g_reports.load();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    getrusage(RUSAGE_SELF, &after);
    uint64_t last = g_reports.load();
    std::printf("%.6f %llu\n", CpuSeconds(after) - CpuSeconds(before),
                static_cast<unsigned long long>(last - first));
    std::fflush(stdout);
    for (const std::string& c : connections) ZRStopRead(c.c_str());
    ZRCloseAllConnect();
    return 0;
}

double Percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    size_t k = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

void Usage() {
    std::fprintf(stderr,
                 "usage: zarn_gateway_bench [--gateways N] [--readers M] [--rate R] [--seconds S]\n"
                 "                          [--warmup W] [--batch-ms T] [--batch-records B]\n"
                 "                          [--store DIR]  (the gateways' outbox files)\n"
                 "                          [--presence [--tags N]]  (presence mode on N tags per "
                 "reader)\n"
                 "                          [--gs1-tags] [--decode]  (SGTIN-96 tags; the gateways "
                 "publish their GS1 names)\n");
}

int Run(const Options& o) {
    TempDir dir;
    Broker broker(dir);
    std::vector<std::unique_ptr<zarn::sim::Simulator>> sims;
    std::string gs1Tags;
    if (o.gs1Tags) {
        // urn:epc:id:sgtin:0614141.812345.<serial>: the serial is the last
        // 38 bits, so the report number in the last 4 bytes keeps it valid.
        std::string lines;
        for (int t = 0; t < 20; ++t) {
            char epc[32];
            std::snprintf(epc, sizeof epc, "3074257BF7194E40%08X", t);
            lines += std::string("gen2 epc=") + epc + " antennas=1\n";
        }
        gs1Tags = dir.Write("gs1.tags", lines);
    }
    for (int i = 0; i < o.gateways * o.readers; ++i) {
        zarn::sim::Options so;
        so.rate = o.rate;
        // Presence follows tags: a fixed population, not a new EPC per report.
        so.numberReports = !o.presence;
        if (o.presence) so.tagCount = o.tags;
        if (o.gs1Tags) so.tagFile = gs1Tags;
        so.seed = static_cast<uint64_t>(i + 1);
        sims.push_back(std::make_unique<zarn::sim::Simulator>(so));
        if (sims.back()->ListenTcp("127.0.0.1", 0) < 0) {
            std::fprintf(stderr, "simulator %d: no port\n", i);
            return 1;
        }
    }
    Subscriber sub(broker.Uri(), "bench-subscriber", "bench/#");

    // The library alone, on ten of the same simulators, in its own process.
    std::vector<std::string> libArgs = {"/proc/self/exe"};
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) libArgs[0] = std::string(self, static_cast<size_t>(n));
    libArgs.insert(libArgs.end(),
                   {"--library-client", std::to_string(o.warmup + 2), std::to_string(o.seconds)});
    int libraryConnections = std::min(o.readers, 10);
    for (int i = 0; i < libraryConnections; ++i)
        libArgs.push_back(sims[static_cast<size_t>(i)]->TcpConnectString());

    std::vector<std::unique_ptr<GatewayProcess>> gateways;
    for (int g = 0; g < o.gateways; ++g) {
        std::string id = std::string("g").append(std::to_string(g + 1));
        std::string config = "[gateway]\nid = \"" + id +
                             "\"\nprefix = \"bench\"\nbatch_ms = " + std::to_string(o.batchMs) +
                             "\nbatch_records = " + std::to_string(o.batchRecords) +
                             "\nstats_interval_s = 1\n[mqtt]\nbroker = \"" + broker.Uri() +
                             "\"\noutbox_file = \"" +
                             (o.store.empty() ? dir.File("outbox-" + id + ".db")
                                              : o.store + "/outbox-" + id + ".db") +
                             "\"\nmax_buffered = 100000\n";
        for (int r = 0; r < o.readers; ++r)
            config += "[[reader]]\nid = \"r" + std::to_string(r + 1) + "\"\nconnection = \"" +
                      sims[static_cast<size_t>(g * o.readers + r)]->TcpConnectString() + "\"\n" +
                      (o.presence ? "report = [\"presence\"]\nmax_tags = 100000\n" : "") +
                      (o.decode ? "decode = true\n" : "");
        gateways.push_back(
            std::make_unique<GatewayProcess>(dir, config, std::vector<std::string>{}, id));
    }
    Process library(libArgs, dir.File("library.out"), dir.File("library.err"));

    // Every reader online.
    auto online = [&] {
        std::set<std::string> up;
        for (const Message& m : sub.Messages())
            if (m.topic.size() > 7 && m.topic.compare(m.topic.size() - 7, 7, "/status") == 0 &&
                m.payload.find("\"state\":\"online\"") != std::string::npos)
                up.insert(m.topic);
        return up.size() >= static_cast<size_t>(o.gateways * o.readers + o.gateways);
    };
    if (!WaitUntil(online, std::chrono::seconds(30))) {
        std::fprintf(stderr, "not every reader came online within 30 s\n%s\n",
                     gateways[0]->Log().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(o.warmup));
    int64_t t0 = NowMs();
    std::vector<double> cpu0;
    for (auto& g : gateways) cpu0.push_back(ProcessCpu(g->Proc().Pid()));
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    int64_t t1 = NowMs();
    std::vector<double> cpu1;
    for (auto& g : gateways) cpu1.push_back(ProcessCpu(g->Proc().Pid()));
    double rssMb = 0;
    for (auto& g : gateways) {
        std::ifstream status("/proc/" + std::to_string(g->Proc().Pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) rssMb += std::atof(line.c_str() + 6) / 1024.0;
    }

    for (auto& g : gateways) g->Proc().Signal(SIGTERM);
    bool clean = true;
    for (auto& g : gateways) clean = g->Proc().Wait(std::chrono::seconds(30)) == 0 && clean;
    int libraryExit = library.Wait(std::chrono::seconds(30));
    // The final stats of every gateway, the last message each publishes before offline.
    WaitUntil(
        [&] {
            int offline = 0;
            for (const Message& m : sub.Messages())
                if (m.topic.rfind("bench/g", 0) == 0 &&
                    m.topic.find('/', 6) == m.topic.rfind('/') &&
                    m.topic.compare(m.topic.size() - 7, 7, "/status") == 0 &&
                    m.payload.find("\"state\":\"offline\"") != std::string::npos)
                    ++offline;
            return offline >= o.gateways;
        },
        std::chrono::seconds(20));

    // ---- analysis ----
    std::vector<Message> messages = sub.Messages();
    std::vector<double> latencies;
    std::map<std::string, std::vector<uint32_t>> sequences;  // per reader topic
    std::map<std::string, uint64_t> windowReports;           // per gateway
    std::map<std::string, uint64_t> reportsIn;               // final stats per gateway
    uint64_t windowMessages = 0, windowRecords = 0;
    int64_t windowStartUs = t0 * 1000, windowEndUs = t1 * 1000;
    uint64_t corrupt = 0, events = 0;
    std::map<std::string, uint64_t> inAtT0, inAtT1;  // stats reportsIn by gateway
    for (const Message& m : messages) {
        Json doc = Json::parse(m.payload, nullptr, false);
        if (doc.is_discarded() || !doc.is_object() || !doc.contains("type")) {
            ++corrupt;
            continue;
        }
        bool tags = m.topic.size() > 5 && m.topic.compare(m.topic.size() - 5, 5, "/tags") == 0;
        bool stats = m.topic.size() > 6 && m.topic.compare(m.topic.size() - 6, 6, "/stats") == 0;
        if (m.topic.size() > 7 && m.topic.compare(m.topic.size() - 7, 7, "/events") == 0) ++events;
        if (stats) {
            const Json& s = doc;
            uint64_t sum = 0;
            for (auto& [reader, counts] : s["readers"].items())
                sum += counts["reportsIn"].get<uint64_t>();
            reportsIn[s["gateway"]] = sum;  // the last one wins: the final counts
            if (m.receivedUs < windowStartUs) inAtT0[s["gateway"]] = sum;
            if (m.receivedUs < windowEndUs) inAtT1[s["gateway"]] = sum;
            continue;
        }
        if (!tags) continue;
        const Json& batch = doc;
        bool inWindow = m.receivedUs >= windowStartUs && m.receivedUs < windowEndUs;
        if (inWindow) ++windowMessages;
        std::vector<uint32_t>& seq = sequences[m.topic];
        for (const Json& r : batch["records"]) {
            seq.push_back(SimSequence(r["epc"].get<std::string>()));
            int64_t readerMs = r["readerTimeMs"].get<int64_t>();
            int64_t gatewayMs = r["gatewayTimeMs"].get<int64_t>();
            if (inWindow) ++windowRecords;
            if (readerMs >= t0 && readerMs < t1)
                latencies.push_back(static_cast<double>(m.receivedUs) / 1000.0 -
                                    static_cast<double>(readerMs));
            if (gatewayMs >= t0 && gatewayMs < t1) ++windowReports[batch["gateway"]];
        }
    }
    uint64_t gaps = 0, duplicates = 0, distinct = 0, outOfOrder = 0;
    for (auto& [topic, seq] : sequences) {
        StreamCheck c = CheckStream(seq);
        gaps += c.gaps;
        duplicates += c.duplicates;
        distinct += c.distinct;
        outOfOrder += c.outOfOrder;
    }
    uint64_t in = 0;
    for (auto& [g, count] : reportsIn) in += count;

    double seconds = static_cast<double>(t1 - t0) / 1000.0;
    double gatewayCpu = 0;
    for (size_t i = 0; i < cpu0.size(); ++i) gatewayCpu += cpu1[i] - cpu0[i];
    uint64_t gatewayReports = 0;
    for (auto& [g, count] : windowReports) gatewayReports += count;
    if (o.presence)  // no records published: the gateways' own counts over the window
        for (auto& [g, count] : inAtT1) gatewayReports += count - inAtT0[g];
    double libraryCpu = 0;
    unsigned long long libraryReports = 0;
    std::string libraryOut = ReadFile(dir.File("library.out"));
    if (libraryExit != 0 ||
        std::sscanf(libraryOut.c_str(), "%lf %llu", &libraryCpu, &libraryReports) != 2) {
        std::fprintf(stderr, "library client failed (exit %d): %s%s\n", libraryExit,
                     libraryOut.c_str(), ReadFile(dir.File("library.err")).c_str());
        libraryReports = 0;
    }
    double gatewayUs = gatewayReports ? gatewayCpu * 1e6 / static_cast<double>(gatewayReports) : 0;
    double libraryUs = libraryReports ? libraryCpu * 1e6 / static_cast<double>(libraryReports) : 0;
    std::vector<double> sorted = latencies;

    std::printf(
        "zarn_gateway_bench: %d gateways x %d readers x %.0f reports/s -> mosquitto -> 1 "
        "subscriber\n",
        o.gateways, o.readers, o.rate);
    std::printf(
        "  %.1f s measured after %.0f s warm-up; batches of up to %d records or %d ms; QoS 1;\n"
        "  the gateways' outboxes in %s\n",
        seconds, o.warmup, o.batchRecords, o.batchMs,
        o.store.empty() ? dir.Path().c_str() : o.store.c_str());
    std::printf(
        "latency, simulator report time -> subscriber (ms; time stamps have 1 ms steps):\n");
    std::printf("  p50 %.1f   p90 %.1f   p99 %.1f   max %.1f   (%zu reports)\n",
                Percentile(sorted, 50), Percentile(sorted, 90), Percentile(sorted, 99),
                Percentile(sorted, 100), latencies.size());
    std::printf("subscriber: %.0f messages/s, %.0f reports/s (offered %.0f reports/s)\n",
                static_cast<double>(windowMessages) / seconds,
                static_cast<double>(windowRecords) / seconds, o.gateways * o.readers * o.rate);
    if (!o.presence)  // presence publishes events, not the reports
        std::printf(
            "delivery: gateways took in %llu reports, the subscriber got %llu distinct: %lld lost, "
            "%llu gaps, %llu duplicates, %llu out of order; gateways %s\n",
            static_cast<unsigned long long>(in), static_cast<unsigned long long>(distinct),
            static_cast<long long>(in) - static_cast<long long>(distinct),
            static_cast<unsigned long long>(gaps), static_cast<unsigned long long>(duplicates),
            static_cast<unsigned long long>(outOfOrder),
            clean ? "exited 0 on SIGTERM" : "DID NOT EXIT CLEANLY");
    std::printf("payloads that are not JSON with a type: %llu\n",
                static_cast<unsigned long long>(corrupt));
    if (o.presence)
        std::printf(
            "presence mode, %d tags per reader: %llu events; gateways' memory %.1f MB RSS "
            "in all (%.1f MB each)\n",
            o.tags, static_cast<unsigned long long>(events), rssMb, rssMb / o.gateways);
    else
        std::printf("gateways' memory: %.1f MB RSS in all (%.1f MB each)\n", rssMb,
                    rssMb / o.gateways);
    std::printf("CPU per report:\n");
    std::printf(
        "  gateway processes   %.2f us  (%.1f s CPU for %llu reports; %.0f%% of one core per "
        "gateway)\n",
        gatewayUs, gatewayCpu, static_cast<unsigned long long>(gatewayReports),
        100.0 * gatewayCpu / seconds / o.gateways);
    std::printf(
        "  library alone       %.2f us  (%d connections in one process, %.1f s CPU for %llu "
        "reports)\n",
        libraryUs, libraryConnections, libraryCpu, libraryReports);
    if (libraryUs > 0) std::printf("  ratio gateway / library: %.2f\n", gatewayUs / libraryUs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--library-client") == 0) {
        return LibraryClient(std::atof(argv[2]), std::atof(argv[3]),
                             std::vector<std::string>(argv + 4, argv + argc));
    }
    signal(SIGPIPE, SIG_IGN);
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> double {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return std::atof(argv[++i]);
        };
        if (a == "--gateways")
            o.gateways = static_cast<int>(next());
        else if (a == "--readers")
            o.readers = static_cast<int>(next());
        else if (a == "--rate")
            o.rate = next();
        else if (a == "--seconds")
            o.seconds = next();
        else if (a == "--warmup")
            o.warmup = next();
        else if (a == "--batch-ms")
            o.batchMs = static_cast<int>(next());
        else if (a == "--batch-records")
            o.batchRecords = static_cast<int>(next());
        else if (a == "--store" && i + 1 < argc)
            o.store = argv[++i];
        else if (a == "--presence")
            o.presence = true;
        else if (a == "--tags")
            o.tags = static_cast<int>(next());
        else if (a == "--gs1-tags")
            o.gs1Tags = true;
        else if (a == "--decode")
            o.decode = o.gs1Tags = true;
        else {
            Usage();
            return 2;
        }
    }
    if (o.readers < 1 || o.readers > 10 || o.gateways < 1) {
        std::fprintf(stderr,
                     "1-10 readers per gateway (the library's limit per process), 1+ gateways\n");
        return 2;
    }
    try {
        return Run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zarn_gateway_bench: %s\n", e.what());
        return 1;
    }
}
