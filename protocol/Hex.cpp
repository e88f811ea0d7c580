#include "protocol/Hex.h"

namespace zarn {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

}  // namespace

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsHexDigit(char c) {
    return HexValue(c) >= 0;
}

uint8_t HexPairToByte(const char* text) {
    if (text == nullptr || text[0] == '\0' || text[1] == '\0') return 0;
    int hi = HexValue(text[0]);
    int lo = HexValue(text[1]);
    if (hi < 0 || lo < 0) return 0;
    return static_cast<uint8_t>(hi * 16 + lo);
}

bool IsHexText(const char* text) {
    if (text == nullptr) return false;
    for (const char* p = text; *p; ++p)
        if (!IsHexDigit(*p)) return false;
    return true;
}

int HexToBytes(const char* text, uint8_t* out, int maxCount) {
    if (text == nullptr) return 0;
    int count = 0;
    // Never runs past the terminator: a pair is taken only when both of its
    // characters are there.
    for (const char* p = text; count < maxCount && p[0] != '\0' && p[1] != '\0'; p += 2)
        out[count++] = HexPairToByte(p);
    return count;
}

int BytesToHex(const uint8_t* data, size_t count, char* out, size_t outSize) {
    if (outSize == 0) return 0;
    size_t fit = (outSize - 1) / 2;
    if (count > fit) count = fit;
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    out[2 * count] = '\0';
    return static_cast<int>(2 * count);
}

std::string BytesToHex(const uint8_t* data, size_t count) {
    std::string text(2 * count, '0');
    for (size_t i = 0; i < count; ++i) {
        text[2 * i] = kDigits[data[i] >> 4];
        text[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    return text;
}

}  // namespace zarn
