// Small helpers shared by the fuzz targets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocol/Crc16.h"
#include "protocol/Frame.h"

namespace zarn::fuzz {

using Bytes = std::vector<uint8_t>;

[[noreturn]] inline void Fail(const char* target, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", target, what.c_str());
    std::abort();
}

// Reads the input front to back; past its end every read yields zero.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    size_t Left() const { return size - pos; }
    Bytes Take(size_t n) {
        n = std::min(n, Left());
        Bytes out(data + pos, data + pos + n);
        pos += n;
        return out;
    }
    Bytes Rest() { return Take(Left()); }
};

// A whole frame around `payload` with a correct length field and CRC.
inline Bytes Frame(uint8_t control, uint8_t mid, const Bytes& payload) {
    Bytes f{BaseFrame::kHeader, control, mid, static_cast<uint8_t>(payload.size() >> 8),
            static_cast<uint8_t>(payload.size())};
    f.insert(f.end(), payload.begin(), payload.end());
    uint16_t crc = Crc16(f.data() + 1, f.size() - 1);
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc));
    return f;
}

// An exact-size heap copy, so that AddressSanitizer sees any read past it.
inline std::unique_ptr<uint8_t[]> ExactCopy(const Bytes& bytes) {
    auto copy = std::make_unique<uint8_t[]>(bytes.size());
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

}  // namespace zarn::fuzz
