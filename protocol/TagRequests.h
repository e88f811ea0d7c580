// Tag requests: start and stop inventories, write and lock tag memory.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/Frame.h"

namespace zarn {

// The match filter of an EPC inventory, parsed from "AREA,START,BITS,HEX".
struct MatchText {
    uint8_t area = 0;
    uint16_t startBit = 0;  // as sent: for the EPC area already moved past CRC and PC
    uint8_t bitLength = 0;
    std::vector<uint8_t> data;
};

// Exactly four comma-separated fields (empty fields count), the area's low
// byte 1, 2 or 3; numbers read like C's atoi. False when the text is null
// or does not qualify, in which case no filter is sent.
bool ParseMatchText(const char* text, MatchText* out);

// Start an EPC inventory.
class Frame_0010_10 : public BaseFrame {
public:
    Frame_0010_10(uint32_t antennaMask, uint8_t readMode, int readType, const uint8_t* password,
                  const char* matchText, const int32_t* startAddrs, uint32_t startCount,
                  const int32_t* lengths, uint32_t lengthCount);
};

// Start a 6B inventory; `extraHex` is converted and appended unchanged.
class Frame_0010_40 : public BaseFrame {
public:
    Frame_0010_40(uint32_t antennaMask, uint8_t readMode, int readType, const char* extraHex,
                  const int32_t* startAddrs, uint32_t startCount, const int32_t* lengths,
                  uint32_t lengthCount);
};

// Stop the running inventory.
class Frame_0010_FF : public BaseFrame {
public:
    Frame_0010_FF();
};

// Write data into one memory area of the tags the antennas see.
class Frame_0010_11 : public BaseFrame {
public:
    Frame_0010_11(uint32_t antennaMask, int area, const uint8_t* data, int dataCount, int matchArea,
                  const uint8_t* match, int matchCount, uint16_t startAddr, uint16_t matchStartAddr,
                  const uint8_t* password, uint8_t optionByte);
};

// Lock a memory area.
class Frame_0010_12 : public BaseFrame {
public:
    Frame_0010_12(uint32_t antennaMask, int lockArea, int lockAction, int matchArea,
                  const uint8_t* match, int matchCount, uint16_t matchStartAddr,
                  const uint8_t* password);
};

// The extra reads a read type asks for.
struct ReadTypeParts {
    bool tid = false, user = false, reserved = false;
};
ReadTypeParts PartsOfReadType(int readType);

}  // namespace zarn
