// The whole receive path fed arbitrary bytes: a MemoryConnect hands the
// input to the ring in reads of a size chosen by its first byte, the
// extraction thread cuts, checks and routes, the callback thread delivers.
//
// Besides "no crash", the target checks that the path does exactly what a
// plain single-threaded scan of the same bytes says it must: the same
// records, in the same order, whatever the read size; one keep-alive answer
// per keep-alive, echoing its counter; and every record well formed.
//
// The end of an input is found with a sentinel: zero bytes complete (or let
// fail) any frame the input left open, then comes a clock reply that the
// harness waits for. Replies travel the same queue as records, so once it
// is seen every record before it has been delivered, and the connection is
// back where it started: ring empty, queue empty, no reply in the slot.
// That is what lets one connection per read size serve many inputs (a
// fresh one per input spends most of its time creating threads and the
// ring); a crash still reproduces from its input alone.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "connect/MemoryConnect.h"
#include "protocol/Crc16.h"
#include "protocol/Frame.h"
#include "protocol/Messages.h"
#include "protocol/Reports.h"
#include "tests/robustness/RecordCheck.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kConnectString[] = "fuzz:extract";
// Read sizes the first input byte chooses from: single bytes, small primes
// that cut frames at every offset, and sizes around a whole frame.
constexpr int kReadSizes[] = {1, 2, 3, 5, 7, 11, 13, 31, 64, 100, 255, 509, 700, 1023, 1024, 8};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_extract: %s\n", what);
    std::abort();
}

Bytes WithCrc(Bytes frame) {
    uint16_t crc = zarn::Crc16(frame.data() + 1, frame.size() - 1);
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc));
    return frame;
}

const Bytes& Sentinel() {
    // The reply to a clock query (the reader's time as data).
    constexpr zarn::msg::Id kClock = zarn::msg::QueryClock::kId;
    static const Bytes sentinel = WithCrc({zarn::BaseFrame::kHeader, kClock.type, kClock.mid, 0x00,
                                           0x08, 0x5E, 0x7A, 0x11, 0x01, 0x00, 0x0F, 0x42, 0x3F});
    return sentinel;
}

// What the receive path must deliver for `stream`.
struct Expected {
    std::vector<std::unique_ptr<ZR_TAG>> records;
    std::vector<Bytes> keepAliveAnswers;
    // Bytes the stream still needs before its last frame is whole (0 when
    // the scan ended on a frame boundary or in noise).
    size_t missing = 0;
};

// A straightforward scan of the complete stream by the resynchronisation
// rules: skip bytes until 0xAA, skip an 0xAA whose length field exceeds
// 1024 or whose whole frame fails the CRC (a frame may start inside it),
// take a whole frame otherwise. The stream arrives without a pause, so an
// incomplete frame is always waited for.
Expected Scan(const Bytes& stream) {
    Expected out;
    size_t pos = 0;
    const size_t n = stream.size();
    while (pos < n) {
        if (stream[pos] != zarn::BaseFrame::kHeader) {
            ++pos;
            continue;
        }
        if (n - pos < 5) {
            out.missing = 5 - (n - pos);
            break;
        }
        size_t dataLength = (size_t{stream[pos + 3]} << 8) | stream[pos + 4];
        if (dataLength > static_cast<size_t>(zarn::BaseFrame::kMaxReceivedData)) {
            ++pos;
            continue;
        }
        size_t size = dataLength + 7;
        if (n - pos < size) {
            out.missing = size - (n - pos);
            break;
        }
        const uint8_t* f = stream.data() + pos;
        if (zarn::Crc16(f + 1, size - 1) != 0) {
            ++pos;
            continue;
        }
        pos += size;
        if ((f[1] & zarn::msg::kUploadBit) == 0) continue;  // a reply
        const zarn::msg::Id id{static_cast<uint8_t>(f[1] & 0x0F), f[2]};
        if (id == zarn::msg::EpcReport::kId || id == zarn::msg::Report6B::kId ||
            id == zarn::msg::ReadEnd::kId) {
            auto tag = std::make_unique<ZR_TAG>();
            std::memset(tag.get(), 0, sizeof(ZR_TAG));
            if (id == zarn::msg::EpcReport::kId)
                zarn::DecodeEpcReport(f, static_cast<int>(size), kConnectString, tag.get());
            else if (id == zarn::msg::Report6B::kId)
                zarn::Decode6BReport(f, static_cast<int>(size), kConnectString, tag.get());
            else
                zarn::DecodeReadEnd(kConnectString, tag.get());
            out.records.push_back(std::move(tag));
        } else if (id == zarn::msg::KeepAlive::kId && dataLength >= 4) {
            // The answer: the same message, upload bit clear, the counter echoed.
            constexpr zarn::msg::Id kAnswer = zarn::msg::KeepAlive::kId;
            out.keepAliveAnswers.push_back(
                WithCrc({zarn::BaseFrame::kHeader, kAnswer.type, kAnswer.mid, 0x00, 0x04, f[5],
                         f[6], f[7], f[8]}));
        }
    }
    return out;
}

// The callback has no context argument: the expectation of the input under
// test lives here. Written before the connection's threads start, read by
// the callback thread, checked by the harness after the sentinel.
const Expected* gExpected = nullptr;
std::atomic<size_t> gDelivered{0};

int32_t OnTag(ZR_TAG* tag) {
    std::string fault = zarn::check::RecordFault(*tag);
    if (!fault.empty()) {
        std::fprintf(stderr, "fuzz_extract: record %zu: %s\n", gDelivered.load(), fault.c_str());
        std::abort();
    }
    size_t index = gDelivered.fetch_add(1);
    if (index >= gExpected->records.size()) Fail("more records than reports in the stream");
    if (std::memcmp(tag, gExpected->records[index].get(), sizeof(ZR_TAG)) != 0)
        Fail("record differs from the report at its position");
    return 0;
}

// The connection for a read size, opened on first use and kept.
zarn::MemoryConnect& ConnectionFor(int readSize) {
    static std::map<int, std::shared_ptr<zarn::MemoryConnect>> kept;
    auto found = kept.find(readSize);
    if (found != kept.end()) return *found->second;
    auto connection = std::make_shared<zarn::MemoryConnect>(kConnectString, readSize);
    connection->SetCallBack(OnTag);
    if (!connection->Open()) Fail("open");
    return *kept.emplace(readSize, std::move(connection)).first->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int readSize = kReadSizes[data[0] % std::size(kReadSizes)];
    Bytes stream(data + 1, data + size);
    // Zero bytes until the scan ends on a frame boundary; each round
    // completes the frame (or header) left open.
    Expected expected = Scan(stream);
    while (expected.missing > 0) {
        stream.resize(stream.size() + expected.missing, 0x00);
        expected = Scan(stream);
    }
    const size_t sentinelAt = stream.size();
    stream.insert(stream.end(), Sentinel().begin(), Sentinel().end());

    zarn::MemoryConnect& connection = ConnectionFor(readSize);
    const uint64_t start = connection.ReceivedTotal();
    const size_t writtenBefore = connection.WrittenCount();
    gExpected = &expected;
    gDelivered = 0;

    connection.ExpectReply(zarn::msg::QueryClock::kId, start + sentinelAt);
    connection.Feed(stream);
    zarn::FramePtr reply = connection.WaitReply();
    if (!reply) Fail("sentinel reply not delivered: the stream stalled or was misread");
    if (reply->Length() != static_cast<int>(Sentinel().size()) ||
        std::memcmp(reply->Bytes(), Sentinel().data(), Sentinel().size()) != 0)
        Fail("a reply other than the sentinel taken for it");
    if (gDelivered != expected.records.size()) Fail("fewer records than reports in the stream");
    if (connection.WrittenCount() - writtenBefore != expected.keepAliveAnswers.size())
        Fail("keep-alive answers do not match the keep-alives received");
    for (size_t i = 0; i < expected.keepAliveAnswers.size(); ++i)
        if (connection.Written(writtenBefore + i) != expected.keepAliveAnswers[i])
            Fail("keep-alive answer does not echo its counter");
    gExpected = nullptr;
    return 0;
}
