// CRC-16 of the reader's frames: polynomial 0x8005, initial value 0, most
// significant bit first, no reflection, no final XOR.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn {

// Continues `crc` over `size` bytes. Start with 0.
uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc = 0);

}  // namespace zarn
