// What the two report-decoder targets share: reading a fuzz input into a
// connection string and a frame, running the decoder on an exact-size copy,
// and the checks that hold for every report whatever its kind.
#pragma once

#include <string>

#include "ZarnReaderAPI.h"
#include "fuzz/FuzzCommon.h"
#include "protocol/Messages.h"
#include "tests/robustness/RecordCheck.h"

namespace zarn::fuzz {

struct DecodedReport {
    Bytes frame;  // as decoded, header to CRC
    std::unique_ptr<ZR_TAG> tag;
    bool consistent;  // the frame's length field agrees with its size
};

// Input: a mode byte (bit 0 set: the rest is the whole frame; clear: the
// rest is report data in a consistent report frame of `mid`), a length byte and
// that many bytes of connection string, then the frame or data.
// Checked: the record is well formed, has `tagType` and the connection
// string (cut to 31 characters), and the decoder's result says whether the
// length field agrees with the frame's size.
template <typename Decoder>
DecodedReport DecodeReportInput(const char* target, const uint8_t* data, size_t size, uint8_t mid,
                                int32_t tagType, Decoder decode) {
    Input in{data, size};
    const bool raw = in.Byte() & 1;
    // A connection string comes from a C string: it holds no NUL.
    std::string conn;
    for (uint8_t c : in.Take(in.Byte() % 48)) conn.push_back(c == 0 ? '.' : static_cast<char>(c));
    constexpr uint8_t kReportControl = msg::kUploadBit | msg::kTypeRfid;
    DecodedReport out{raw ? in.Rest() : Frame(kReportControl, mid, in.Rest()),
                      std::make_unique<ZR_TAG>(), false};

    auto copy = ExactCopy(out.frame);
    std::memset(out.tag.get(), 0, sizeof(ZR_TAG));
    const int length = static_cast<int>(out.frame.size());
    const bool ok = decode(copy.get(), length, conn, out.tag.get());

    const ZR_TAG& tag = *out.tag;
    std::string fault = check::RecordFault(tag);
    if (!fault.empty()) Fail(target, fault);
    if (tag.tagType != tagType) Fail(target, "tagType");
    const size_t connLength = std::min<size_t>(conn.size(), 31);
    if (tag.connectStringLen != static_cast<int32_t>(connLength) ||
        conn.compare(0, connLength, tag.connectString) != 0)
        Fail(target, "connection string");
    out.consistent = length >= 7 && ((out.frame[3] << 8) | out.frame[4]) + 7 == length;
    if (ok != out.consistent) Fail(target, "result disagrees with the frame's length field");
    return out;
}

}  // namespace zarn::fuzz
