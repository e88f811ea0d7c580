// The EPC report decoder on arbitrary report data and on arbitrary frames.
//
// Input: a mode byte (bit 0 set: the rest is taken as the whole frame, with
// whatever length field it has; clear: the rest is report data wrapped in a
// consistent frame), a length byte and that many bytes of connection
// string, then the frame or data.
//
// Checked: the record is well formed; the result says whether the frame's
// length field agrees with its size; the EPC and PC fields hold exactly the
// bytes the report carries there, cut to what the field can hold; the
// connection string is cut to 31 characters.
#include "ZarnReaderAPI.h"
#include "fuzz/FuzzCommon.h"
#include "fuzz/ReportInput.h"
#include "protocol/Hex.h"
#include "protocol/Messages.h"
#include "protocol/Reports.h"
#include "tests/robustness/RecordCheck.h"

namespace {

using namespace zarn::fuzz;

constexpr char kTarget[] = "fuzz_epc_report";

// The bytes a hex field must show: what the report holds, cut to whole
// bytes that fit the field with its terminator.
void ExpectHexField(const char* name, const char* text, int32_t length, const uint8_t* bytes,
                    size_t count, size_t fieldSize) {
    count = std::min(count, (fieldSize - 1) / 2);
    if (length != static_cast<int32_t>(2 * count))
        Fail(kTarget, std::string(name) + ": length " + std::to_string(length) + ", expected " +
                          std::to_string(2 * count));
    Bytes back(count);
    zarn::HexToBytes(text, back.data(), static_cast<int>(count));
    if (count > 0 && std::memcmp(back.data(), bytes, count) != 0)
        Fail(kTarget, std::string(name) + " does not hold the report's bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecodedReport run = DecodeReportInput(kTarget, data, size, zarn::msg::EpcReport::kId.mid,
                                          ZR_TAG_EPC, zarn::DecodeEpcReport);
    const Bytes& frame = run.frame;
    const ZR_TAG* tag = run.tag.get();
    const int length = static_cast<int>(frame.size());
    const bool consistent = run.consistent;
    if (!consistent) {
        if (tag->epcLen || tag->pcLen || tag->antenna) Fail(kTarget, "inconsistent frame decoded");
        return 0;
    }
    const uint8_t* report = frame.data() + 5;
    const size_t reportSize = static_cast<size_t>(length - 7);
    if (reportSize < 2) {
        if (tag->epcLen != 0) Fail(kTarget, "EPC from a report without EPC length");
        return 0;
    }
    const size_t claimed = (size_t{report[0]} << 8) | report[1];
    const size_t epcBytes = std::min(claimed, reportSize - 2);
    ExpectHexField("epc", tag->epc, tag->epcLen, report + 2, epcBytes, sizeof tag->epc);
    const size_t pcAt = 2 + epcBytes;
    if (reportSize >= pcAt + 2)
        ExpectHexField("pc", tag->pc, tag->pcLen, report + pcAt, 2, 5);
    else if (tag->pcLen != 0)
        Fail(kTarget, "PC from a report that ends before it");
    if (reportSize >= pcAt + 3 && tag->antenna != report[pcAt + 2]) Fail(kTarget, "antenna");
    return 0;
}
