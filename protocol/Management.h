// Reader management messages: identity, clock, antenna powers, and the
// answer to the reader's keep-alive.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/Frame.h"

namespace zarn {

// Query reader information (version, model, run time).
class Frame_0001_00 : public BaseFrame {
public:
    Frame_0001_00();
};
// Query baseband version.
class Frame_0001_01 : public BaseFrame {
public:
    Frame_0001_01();
};
// Query MAC address.
class Frame_0001_06 : public BaseFrame {
public:
    Frame_0001_06();
};
// Set the reader clock: seconds since 1970 UTC and microseconds.
class Frame_0001_10 : public BaseFrame {
public:
    Frame_0001_10(uint32_t seconds, uint32_t micros);
};
// Query the reader clock.
class Frame_0001_11 : public BaseFrame {
public:
    Frame_0001_11();
};
// Answer to a keep-alive: echoes the four bytes after its length field.
class Frame_0001_12 : public BaseFrame {
public:
    explicit Frame_0001_12(const uint8_t echo[4]);
};
// Set antenna powers: a pair (antenna j+1, low byte) for every entry that
// is not -1. Refused (Fits() false) when an antenna number past 255 would be
// needed or the pairs would not fit a frame.
class Frame_0010_01 : public BaseFrame {
public:
    Frame_0010_01(const int32_t* powers, int count);
};
// Query antenna powers.
class Frame_0010_02 : public BaseFrame {
public:
    Frame_0010_02();
};
// Query serial number.
class Frame_0101_33 : public BaseFrame {
public:
    Frame_0101_33();
};

// Version text of four bytes a.b.c.d with leading zero bytes dropped but
// never fewer than two numbers: 00 00 02 05 -> "2.5". `out` needs 16 bytes.
void VersionText(const uint8_t bytes[4], char* out, size_t outSize);

struct ReaderInfo {
    char version[16];
    std::string model;
    uint32_t runTime;
};

// Decodes a reader-information reply. False when the data is shorter than
// 10 bytes or the model-name length runs past the data.
bool DecodeReaderInfo(const uint8_t* data, int size, ReaderInfo* info);

// Decodes a clock reply: exactly 8 bytes.
bool DecodeClock(const uint8_t* data, int size, uint32_t* seconds, uint32_t* micros);

// Sets powers[0..count-1] to -1, then applies each whole (antenna, value)
// pair with 1 <= antenna <= count; later pairs overwrite earlier ones.
void DecodePowers(const uint8_t* data, int size, int32_t* powers, int count);

}  // namespace zarn
