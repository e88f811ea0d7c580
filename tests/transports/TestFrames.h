// Frames built by hand, as a reader would send them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "protocol/Crc16.h"

namespace zarn::testing {

using Bytes = std::vector<uint8_t>;

// A complete frame around `data`: header, control byte, MID, length, CRC.
inline std::vector<uint8_t> BuildFrame(int type, uint8_t mid, const std::vector<uint8_t>& data,
                                       bool upload = false) {
    std::vector<uint8_t> f(data.size() + 7);
    f[0] = 0xAA;
    f[1] = static_cast<uint8_t>((upload ? 0x10 : 0) | (type & 0x0F));
    f[2] = mid;
    f[3] = static_cast<uint8_t>(data.size() >> 8);
    f[4] = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), f.begin() + 5);
    f.resize(data.size() + 5);
    uint16_t crc = Crc16(f.data() + 1, f.size() - 1);
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc));
    return f;
}

// Bytes 0, 1, 2, ... (mod 256) as the payload of a splitting test.
inline std::vector<uint8_t> Counting(int count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
    return bytes;
}

}  // namespace zarn::testing
