// The 6B report decoder on arbitrary report data and on arbitrary frames.
// Input as for fuzz_epc_report: a mode byte (bit 0 set: the rest is the
// whole frame; clear: the rest is report data in a consistent frame), a
// length byte and that many bytes of connection string, then the frame or
// data.
//
// Checked: the record is well formed; the result says whether the frame's
// length field agrees with its size; the UID shows the report's first (up
// to) eight bytes and the antenna the ninth; optional parameters are taken
// only in their order; user data holds the report's bytes, cut to what fits.
#include "ZarnReaderAPI.h"
#include "fuzz/FuzzCommon.h"
#include "fuzz/ReportInput.h"
#include "protocol/Hex.h"
#include "protocol/Messages.h"
#include "protocol/Reports.h"
#include "tests/robustness/RecordCheck.h"

namespace {

using namespace zarn::fuzz;

constexpr char kTarget[] = "fuzz_6b_report";

bool HexEquals(const char* text, int32_t length, const uint8_t* bytes, size_t count) {
    if (length != static_cast<int32_t>(2 * count)) return false;
    Bytes back(count);
    zarn::HexToBytes(text, back.data(), static_cast<int>(count));
    return count == 0 || std::memcmp(back.data(), bytes, count) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecodedReport run = DecodeReportInput(kTarget, data, size, zarn::msg::Report6B::kId.mid,
                                          ZR_TAG_6B, zarn::Decode6BReport);
    const Bytes& frame = run.frame;
    const ZR_TAG* tag = run.tag.get();
    const int length = static_cast<int>(frame.size());
    const bool consistent = run.consistent;
    if (!consistent) {
        if (tag->tidLen || tag->antenna) Fail(kTarget, "inconsistent frame decoded");
        return 0;
    }
    const uint8_t* report = frame.data() + 5;
    const size_t n = static_cast<size_t>(length - 7);
    if (!HexEquals(tag->tid, tag->tidLen, report, std::min<size_t>(n, 8)))
        Fail(kTarget, "UID does not hold the report's first bytes");
    if (n < 9) {
        if (tag->antenna || tag->param1 || tag->param2 || tag->userDataLen)
            Fail(kTarget, "fields from a report that ends before them");
        return 0;
    }
    if (tag->antenna != report[8]) Fail(kTarget, "antenna");
    // Parameters RSSI, param2, user data, each only if present, only in this order.
    using P = zarn::msg::Report6B;
    size_t pos = 9;
    uint8_t param1 = 0, param2 = 0;
    if (n >= pos + 2 && report[pos] == P::kRssi) {
        param1 = report[pos + 1];
        pos += 2;
    }
    if (n >= pos + 2 && report[pos] == P::kParam2) {
        param2 = report[pos + 1];
        pos += 2;
    }
    if (tag->param1 != param1 || tag->param2 != param2) Fail(kTarget, "param1/param2");
    if (n >= pos + 3 && report[pos] == P::kUser) {
        size_t claimed = (size_t{report[pos + 1]} << 8) | report[pos + 2];
        size_t count = std::min({claimed, n - pos - 3, (sizeof tag->userData - 1) / 2});
        if (!HexEquals(tag->userData, tag->userDataLen, report + pos + 3, count))
            Fail(kTarget, "userData does not hold the report's bytes");
    } else if (tag->userDataLen != 0) {
        Fail(kTarget, "userData without its parameter");
    }
    return 0;
}
