// The hex-text conversions on arbitrary text and bytes: HexPairToByte,
// IsHexDigit, IsHexText, HexToBytes and both forms of BytesToHex.
//
// Input: one byte for the output limits, then text/bytes. Checked: counts
// follow from the text's length and the limit, every pair converts as its
// two digits read (0 when either is not a hex digit), nothing is written
// past the limit (exact-size buffers), and bytes survive a round trip.
#include "fuzz/FuzzCommon.h"
#include "protocol/Hex.h"

namespace {

using namespace zarn::fuzz;

constexpr char kTarget[] = "fuzz_hex";

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void TextToBytes(const std::string& text, int maxCount) {
    const char* p = text.c_str();
    const size_t length = std::strlen(p);
    bool allDigits = true;
    for (size_t i = 0; i < length; ++i) {
        if (zarn::IsHexDigit(p[i]) != (DigitValue(p[i]) >= 0)) Fail(kTarget, "IsHexDigit");
        allDigits = allDigits && DigitValue(p[i]) >= 0;
    }
    if (zarn::IsHexText(p) != allDigits) Fail(kTarget, "IsHexText");

    for (size_t i = 0; i + 1 <= length; ++i) {
        int hi = DigitValue(p[i]), lo = i + 1 < length ? DigitValue(p[i + 1]) : -1;
        int expected = (hi >= 0 && lo >= 0) ? hi * 16 + lo : 0;
        if (zarn::HexPairToByte(p + i) != expected) Fail(kTarget, "HexPairToByte");
    }

    Bytes out(static_cast<size_t>(maxCount));
    const int count = zarn::HexToBytes(p, out.data(), maxCount);
    if (count != std::min(maxCount, static_cast<int>(length / 2)))
        Fail(kTarget, "HexToBytes count " + std::to_string(count));
    for (int i = 0; i < count; ++i)
        if (out[static_cast<size_t>(i)] != zarn::HexPairToByte(p + 2 * i))
            Fail(kTarget, "HexToBytes byte " + std::to_string(i));
}

void BytesToText(const Bytes& bytes, size_t outSize) {
    auto out = std::make_unique<char[]>(outSize);
    const int length = zarn::BytesToHex(bytes.data(), bytes.size(), out.get(), outSize);
    const size_t fit = outSize == 0 ? 0 : std::min(bytes.size(), (outSize - 1) / 2);
    if (length != static_cast<int>(2 * fit)) Fail(kTarget, "BytesToHex length");
    if (outSize == 0) return;
    if (out[static_cast<size_t>(length)] != '\0') Fail(kTarget, "BytesToHex not terminated");
    const std::string whole = zarn::BytesToHex(bytes.data(), bytes.size());
    if (whole.size() != 2 * bytes.size() || whole.compare(0, 2 * fit, out.get()) != 0)
        Fail(kTarget, "the two BytesToHex forms disagree");
    for (char c : whole)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            Fail(kTarget, "BytesToHex made a character that is not an upper-case digit");
    Bytes back(bytes.size());
    if (zarn::HexToBytes(whole.c_str(), back.data(), static_cast<int>(back.size())) !=
            static_cast<int>(bytes.size()) ||
        back != bytes)
        Fail(kTarget, "round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const uint8_t limit = in.Byte();
    const Bytes rest = in.Rest();
    TextToBytes(std::string(rest.begin(), rest.end()), limit);
    BytesToText(rest, limit);
    BytesToText(rest, 2 * rest.size() + 1);
    return 0;
}
