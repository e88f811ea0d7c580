// Many readers at once through the public C interface: every connection
// streams a continuous inventory of numbered reports (the simulator puts a
// per-connection sequence number, big-endian from 0, in the last four EPC
// bytes) while a thread per connection keeps making queries. Shared by the
// test (in-process simulators, a few seconds) and the bench program
// (simulator processes, the long run whose figures are quoted).
#pragma once

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZarnReaderAPI.h"
#include "tests/robustness/RecordCheck.h"

namespace zarn::robustness {

struct StreamStats {
    std::string connectString;
    uint64_t reports = 0;        // numbered EPC records delivered until the close
    uint64_t reportsInTime = 0;  // of which delivered within the streaming time
    uint64_t outOfOrder = 0;     // records whose number was not the next one
    uint64_t malformed = 0;      // records that failed the record check
    uint64_t queries = 0;        // requests made while streaming
    uint64_t timeouts = 0;       // of which ZR_ERR_NO_REPLY
    uint64_t otherFailures = 0;  // of which any other non-zero result
    int openResult = 0, readResult = 0, stopResult = 0;
    std::string firstFault;
};

struct ManyReadersResult {
    std::vector<StreamStats> streams;
    double seconds = 0;     // streaming time
    double cpuSeconds = 0;  // user + system time of this process meanwhile
    // Reports delivered within the streaming time, all connections.
    uint64_t TotalReports() const {
        uint64_t n = 0;
        for (const StreamStats& s : streams) n += s.reportsInTime;
        return n;
    }
};

namespace detail {

// Per-connection state the callback reaches through the record's
// connection string. Only the connection's callback thread writes `next`
// and the counters; they are read after the connection is closed.
struct Stream {
    StreamStats stats;
    uint32_t next = 0;
    std::atomic<uint64_t> delivered{0};  // read by the main thread at the deadline
};

inline std::vector<Stream>*& Streams() {
    static std::vector<Stream>* streams = nullptr;
    return streams;
}

inline int32_t ZR_CALL OnNumberedTag(ZR_TAG* tag) {
    std::vector<Stream>* streams = Streams();
    if (streams == nullptr) return 0;
    for (Stream& s : *streams) {
        if (s.stats.connectString != tag->connectString) continue;
        std::string fault = check::RecordFault(*tag);
        if (!fault.empty()) {
            if (s.stats.malformed++ == 0) s.stats.firstFault = fault;
            return 0;
        }
        if (tag->tagType != ZR_TAG_EPC) return 0;  // the read end after the stop
        if (tag->epcLen < 8) {
            if (s.stats.malformed++ == 0) s.stats.firstFault = "EPC too short to be numbered";
            return 0;
        }
        uint32_t number =
            static_cast<uint32_t>(std::strtoul(tag->epc + tag->epcLen - 8, nullptr, 16));
        if (number != s.next && s.stats.outOfOrder++ == 0)
            s.stats.firstFault = "report " + std::to_string(number) + " where " +
                                 std::to_string(s.next) + " was due";
        s.next = number + 1;
        ++s.stats.reports;
        s.delivered.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    return 0;
}

inline double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace detail

// Opens every connection, starts a continuous inventory on each, queries
// from a thread per connection for `duration`, then stops and closes.
// Counting ends at the stop request; reports still arriving after it are
// checked for order all the same.
inline ManyReadersResult RunManyReaders(const std::vector<std::string>& connectStrings,
                                        std::chrono::milliseconds duration) {
    std::vector<detail::Stream> streams(connectStrings.size());
    for (size_t i = 0; i < streams.size(); ++i) streams[i].stats.connectString = connectStrings[i];
    detail::Streams() = &streams;

    for (detail::Stream& s : streams) {
        const char* cs = s.stats.connectString.c_str();
        s.stats.openResult = ZROpenTcpConnect(cs, detail::OnNumberedTag);
    }
    const double cpuStart = detail::CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (detail::Stream& s : streams)
        if (s.stats.openResult == ZR_OK)
            s.stats.readResult = ZRReadEPC(s.stats.connectString.c_str(), 0x1, 1, 1, nullptr,
                                           nullptr, nullptr, 0, nullptr, 0);

    const auto deadline = start + duration;
    std::vector<std::thread> queriers;
    for (detail::Stream& s : streams) {
        if (s.stats.openResult != ZR_OK) continue;
        queriers.emplace_back([&s, deadline] {
            const char* cs = s.stats.connectString.c_str();
            for (uint64_t i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
                int32_t r = 0;
                switch (i % 3) {
                    case 0: {
                        uint32_t seconds = 0, micros = 0;
                        r = ZRGetReaderTime(cs, &seconds, &micros);
                        break;
                    }
                    case 1: {
                        char version[16], model[128];
                        uint32_t runTime = 0;
                        r = ZRGetReaderInfo(cs, version, model, &runTime);
                        break;
                    }
                    default: {
                        int32_t powers[4];
                        r = ZRGetReaderPower(cs, powers, 4);
                        break;
                    }
                }
                ++s.stats.queries;
                if (r == ZR_ERR_NO_REPLY)
                    ++s.stats.timeouts;
                else if (r != ZR_OK)
                    ++s.stats.otherFailures;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    for (std::thread& t : queriers) t.join();
    const auto end = std::chrono::steady_clock::now();
    const double cpuEnd = detail::CpuSeconds();
    for (detail::Stream& s : streams) s.stats.reportsInTime = s.delivered.load();

    for (detail::Stream& s : streams)
        if (s.stats.openResult == ZR_OK)
            s.stats.stopResult = ZRStopRead(s.stats.connectString.c_str());
    for (detail::Stream& s : streams) ZRCloseConnect(s.stats.connectString.c_str());
    detail::Streams() = nullptr;

    ManyReadersResult result;
    result.seconds = std::chrono::duration<double>(end - start).count();
    result.cpuSeconds = cpuEnd - cpuStart;
    for (detail::Stream& s : streams) result.streams.push_back(s.stats);
    return result;
}

}  // namespace zarn::robustness
