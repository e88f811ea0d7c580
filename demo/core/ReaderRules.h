// The rules the demo's dialogs apply before they call the library: decimal
// fields, antenna masks and lists, the power range and which antennas a
// reader has, and the request a custom read makes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zarn::demo {

constexpr int kAntennas = 24;
// The power range the demo offers, in dBm: what the readers it drives (and
// the simulator) take. The reader still has the last word.
constexpr int kMinPowerDbm = 0;
constexpr int kMaxPowerDbm = 33;

// A decimal value as the C library's atoi reads it: leading blanks and a
// sign allowed, reading stops at the first other character, no digits = 0;
// clamped to the 32-bit range.
int ParseDecimal(const std::string& text);

// A power field: a whole number of dBm within the range, blanks around it
// allowed; nothing otherwise.
std::optional<int> ParsePower(const std::string& text);

// The antennas a reader has, from ZRGetReaderPower's 24 entries: bit n-1 set
// when antenna n reported a power (-1 marks one the reader does not have).
uint32_t AntennasPresent(const int32_t powers[kAntennas]);

// The mask of the ticked antennas (ticked[i]: antenna i+1); antenna 1 when
// none is ticked.
uint32_t AntennaMask(const bool ticked[kAntennas]);

// "1,2,5-8" (antennas 1-24, in any order, repeats allowed) to a mask; on a
// bad list nothing, and `error` says what is wrong.
std::optional<uint32_t> ParseAntennaList(const std::string& text, std::string* error);

// What the custom read dialog collected.
struct CustomReadChoice {
    bool readTid = false;
    bool readUser = false;
    bool readPwd = false;
    bool matchRead = false;
    int readMode = 0;  // 0 "Auto": the reader sizes the TID; 1 "Fixed"
    int tidLength = 0;
    int userStart = 0;
    int userLength = 0;
    int pwdStart = 0;
    int pwdLength = 0;
    int matchType = 1;  // ZR_MATCH_EPC, ZR_MATCH_TID or ZR_MATCH_USER
    int matchStart = 0;
    std::string matchContent;
};

// The ZRReadEPC arguments of a custom read.
struct ReadRequest {
    int32_t readType = 1;
    int32_t starts[4] = {-1, -1, -1, -1};
    int32_t lengths[4] = {-1, -1, -1, -1};
    std::string matchText;  // empty: no match filter
};

// Nothing when nothing at all is ticked (no read is made).
std::optional<ReadRequest> BuildCustomRead(const CustomReadChoice& choice);

}  // namespace zarn::demo
