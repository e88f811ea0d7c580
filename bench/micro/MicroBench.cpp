// Micro-benchmarks of the receive path's hot spots:
//   Crc16            - table-driven CRC-16, bytes per second;
//   RingExtraction   - reports fed through a MemoryConnect: receive loop,
//                      ring, extraction, CRC check and classification
//                      (null callback: no decoding), reports per second;
//   RingToCallback   - the same with a no-op callback: decoding into ZR_TAG,
//                      the callback queue and the callback thread included;
//   DecodeEpcReport  - one EPC report into a zeroed ZR_TAG, ns per report.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "connect/MemoryConnect.h"
#include "protocol/Crc16.h"
#include "protocol/Reports.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(uint8_t control, uint8_t mid, const Bytes& data) {
    const size_t n = data.size() & 0xFFFF;
    Bytes f(n + 7);
    f[0] = 0xAA;
    f[1] = control;
    f[2] = mid;
    f[3] = static_cast<uint8_t>(n >> 8);
    f[4] = static_cast<uint8_t>(n);
    std::copy_n(data.begin(), n, f.begin() + 5);
    uint16_t crc = zarn::Crc16(f.data() + 1, n + 4);
    f[n + 5] = static_cast<uint8_t>(crc >> 8);
    f[n + 6] = static_cast<uint8_t>(crc);
    return f;
}

// A typical inventory report: 12-byte EPC, PC 3000, antenna 1, RSSI-like
// parameter 0x01; `full` adds a 12-byte TID and a time stamp.
Bytes EpcReport(uint32_t serial, bool full) {
    Bytes d = {0x00,
               0x0C,
               0xE2,
               0x00,
               0x34,
               0x12,
               0x01,
               0x23,
               0x45,
               0x67,
               static_cast<uint8_t>(serial >> 24),
               static_cast<uint8_t>(serial >> 16),
               static_cast<uint8_t>(serial >> 8),
               static_cast<uint8_t>(serial),
               0x30,
               0x00,
               0x01,
               0x01,
               0x3C};
    if (full) {
        Bytes tid = {0x03, 0x00, 0x0C, 0xE2, 0x80, 0x11, 0x05, 0x20,
                     0x00, 0x60, 0x91, 0x00, 0x00, 0x00, 0x01};
        Bytes time = {0x07, 0x65, 0x53, 0xF1, 0x00, 0x00, 0x07, 0xA1, 0x20};
        d.insert(d.end(), tid.begin(), tid.end());
        d.insert(d.end(), time.begin(), time.end());
    }
    return Frame(0x12, 0x00, d);
}

void Crc16(benchmark::State& state) {
    Bytes data(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
    for (auto _ : state) benchmark::DoNotOptimize(zarn::Crc16(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(Crc16)->Arg(7)->Arg(31)->Arg(256)->Arg(1031)->Arg(64 << 10);

std::atomic<uint64_t> g_delivered{0};
int32_t ZR_CALL CountTag(ZR_TAG*) {
    g_delivered.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// Feeds a batch of reports followed by a reply and waits for the reply:
// replies travel behind the reports, so its arrival means every report
// before it was handled.
void FeedReports(benchmark::State& state, ZR_TAG_CALLBACK callback) {
    const int reports = static_cast<int>(state.range(0));
    Bytes batch;
    for (int i = 0; i < reports; ++i) {
        Bytes f = EpcReport(static_cast<uint32_t>(i), false);
        batch.insert(batch.end(), f.begin(), f.end());
    }
    Bytes reply = Frame(0x02, 0xFF, {0x00});
    batch.insert(batch.end(), reply.begin(), reply.end());

    auto connection = std::make_shared<zarn::MemoryConnect>("bench:1");
    connection->SetCallBack(callback);
    if (!connection->Open()) {
        state.SkipWithError("open failed");
        return;
    }
    g_delivered = 0;
    for (auto _ : state) {
        connection->ExpectReply(zarn::msg::StopRead::kId, connection->ReceivedTotal());
        connection->Feed(batch);
        if (!connection->WaitReply()) {
            state.SkipWithError("reply not seen");
            break;
        }
    }
    connection->Close();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * reports);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch.size()));
    if (callback != nullptr && g_delivered.load() != static_cast<uint64_t>(state.iterations()) *
                                                         static_cast<uint64_t>(reports))
        state.SkipWithError("reports lost");
}

void RingExtraction(benchmark::State& state) {
    FeedReports(state, nullptr);
}
BENCHMARK(RingExtraction)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

void RingToCallback(benchmark::State& state) {
    FeedReports(state, CountTag);
}
BENCHMARK(RingToCallback)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

void DecodeEpcReport(benchmark::State& state) {
    const Bytes frame = EpcReport(42, state.range(0) != 0);
    auto tag = std::make_unique<ZR_TAG>();
    for (auto _ : state) {
        std::memset(tag.get(), 0, sizeof(ZR_TAG));  // the record starts zeroed, as in dispatch
        benchmark::DoNotOptimize(zarn::DecodeEpcReport(frame.data(), static_cast<int>(frame.size()),
                                                       "192.168.1.116:9090", tag.get()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetLabel(state.range(0) ? "EPC+TID+time" : "EPC only");
}
BENCHMARK(DecodeEpcReport)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
