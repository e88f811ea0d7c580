// The match-text parser, and the read-EPC request built from the text.
//
// Input: three bytes choose the antenna mask, read type, read mode and
// whether a password is given; the rest is the match text (up to its first
// NUL, as a C caller would pass it).
//
// Checked: the text is taken only with exactly four comma-separated fields
// and area 1, 2 or 3 (and always when the area field is plainly "1", "2" or
// "3"); the match data holds the text's whole pairs up to 1024 bytes; the
// request is refused exactly when its data would exceed 1017 bytes, and
// otherwise is a consistent frame with the match parameter where it
// belongs.
#include "fuzz/FuzzCommon.h"
#include "protocol/Hex.h"
#include "protocol/Messages.h"
#include "protocol/TagRequests.h"

namespace {

using namespace zarn::fuzz;

constexpr char kTarget[] = "fuzz_match_text";

std::vector<std::string> SplitAtCommas(const char* text) {
    std::vector<std::string> fields(1);
    for (const char* p = text; *p; ++p) {
        if (*p == ',')
            fields.emplace_back();
        else
            fields.back().push_back(*p);
    }
    return fields;
}

// A field that is a plain short decimal number: its value; else -1.
long PlainNumber(const std::string& field) {
    if (field.empty() || field.size() > 9) return -1;
    for (char c : field)
        if (c < '0' || c > '9') return -1;
    return std::stol(field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    static constexpr uint32_t kMasks[] = {0x1, 0xF, 0x80, 0x100, 0x10000, 0xFFFFFF, 0xFFFFFFFF, 0};
    const uint32_t mask = kMasks[in.Byte() % 8];
    const int readType = static_cast<int>(in.Byte() % 11) - 1;
    const uint8_t flags = in.Byte();
    const Bytes rest = in.Rest();
    const std::string text(rest.begin(), rest.end());
    const char* matchText = text.c_str();

    zarn::MatchText match;
    const bool ok = zarn::ParseMatchText(matchText, &match);
    const std::vector<std::string> fields = SplitAtCommas(matchText);
    if (ok && fields.size() != 4) Fail(kTarget, "taken without exactly four fields");
    if (fields.size() == 4) {
        const long area = PlainNumber(fields[0]);
        if (area >= 1 && area <= 3 && !ok) Fail(kTarget, "refused with a plain area 1-3");
    }
    if (ok) {
        if (match.area < 1 || match.area > 3) Fail(kTarget, "area out of range");
        const long start = PlainNumber(fields[1]);
        if (start >= 0 &&
            match.startBit != static_cast<uint16_t>(start + (match.area == 1 ? 32 : 0)))
            Fail(kTarget, "start bit");
        const long bits = PlainNumber(fields[2]);
        if (bits >= 0 && match.bitLength != static_cast<uint8_t>(bits)) Fail(kTarget, "bit length");
        const size_t pairs = std::min<size_t>(fields[3].size() / 2, 1024);
        if (match.data.size() != pairs) Fail(kTarget, "match data size");
        for (size_t i = 0; i < pairs; ++i)
            if (match.data[i] != zarn::HexPairToByte(fields[3].c_str() + 2 * i))
                Fail(kTarget, "match data byte");
    }

    const uint8_t password[4] = {0x12, 0x34, 0x56, 0x78};
    const bool withPassword = flags & 1;
    zarn::Frame_0010_10 frame(mask, static_cast<uint8_t>(flags >> 1), readType,
                              withPassword ? password : nullptr, matchText, nullptr, 0, nullptr, 0);
    const zarn::ReadTypeParts parts = zarn::PartsOfReadType(readType);
    size_t matchAt = 2 + ((mask >> 8) ? 3 : 0) + (withPassword ? 5 : 0);
    size_t dataLength = matchAt + (ok ? 7 + match.data.size() : 0) + (parts.tid ? 3 : 0) +
                        (parts.user ? 4 : 0) + (parts.reserved ? 4 : 0);
    const bool fits = dataLength <= static_cast<size_t>(zarn::BaseFrame::kMaxBuiltData);
    if (frame.Fits() != fits) Fail(kTarget, "refused or accepted against its size");
    if (!fits) {
        if (frame.Length() != 0) Fail(kTarget, "a refused request has bytes to send");
        return 0;
    }
    if (frame.Length() != static_cast<int>(dataLength) + 7 ||
        frame.GetDataLength() + 7 != frame.Length() || !frame.CheckCrc() ||
        frame.GetName() != "Frame_0010_10")
        Fail(kTarget, "inconsistent request frame");
    if (ok) {
        const uint8_t* d = frame.Bytes() + 5 + matchAt;
        const size_t n = match.data.size();
        if (d[0] != zarn::msg::ReadEpc::kMatch || ((d[1] << 8) | d[2]) != static_cast<int>(n + 4) ||
            d[3] != match.area || ((d[4] << 8) | d[5]) != match.startBit ||
            d[6] != match.bitLength || (n > 0 && std::memcmp(d + 7, match.data.data(), n) != 0))
            Fail(kTarget, "match parameter");
    }
    return 0;
}
