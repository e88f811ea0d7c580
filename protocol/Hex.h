// Hexadecimal text as it travels through the API and the tag record:
// upper-case pairs without separators on the way out, either case on the
// way in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn {

// The first two characters of `text` as one byte when both are hex digits,
// else 0 (also for texts shorter than two characters). Null reads as empty.
uint8_t HexPairToByte(const char* text);

bool IsHexDigit(char c);

// The value of one hex digit (either case), or -1 for any other character.
int HexValue(char c);

// True when `text` is non-null and every character is a hex digit (an empty
// text passes; callers that need data test emptiness themselves).
bool IsHexText(const char* text);

// Converts whole pairs from the start of `text` into `out`, at most
// `maxCount` bytes; an odd last character is ignored, a pair that is not two
// hex digits becomes 0. Returns the count written. Null reads as empty.
int HexToBytes(const char* text, uint8_t* out, int maxCount);

// Writes `count` bytes as upper-case pairs into `out` (room for
// `outSize` characters including the terminator); writes only whole pairs
// that fit, always terminates when outSize > 0. Returns the text length.
int BytesToHex(const uint8_t* data, size_t count, char* out, size_t outSize);

std::string BytesToHex(const uint8_t* data, size_t count);

}  // namespace zarn
