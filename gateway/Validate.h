// Checks of the values that reach the reader, shared by the configuration
// file and the command topic. Everything here is pure: a value that fails
// its check never reaches the reader, and the message says which value and
// why, in words.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarn::gateway {

// A value that failed its check; the message names it.
class BadValue : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr int kMaxAntenna = 24;

// "1,2,5-8" -> bit n-1 for antenna n (1..24). Throws BadValue naming `what`.
uint32_t ParseAntennaList(const std::string& text, const std::string& what);

// A list of antenna numbers -> mask. Throws BadValue naming `what`.
uint32_t AntennaMaskOf(const std::vector<int64_t>& antennas, const std::string& what);

// A non-empty run of hex digits of whole bytes (or whole 16-bit words when
// `words`). Returns it upper-cased.
std::string CheckHex(const std::string& text, const std::string& what, bool words);

// An access password: exactly 8 hex digits. Returns it upper-cased.
std::string CheckPassword(const std::string& text, const std::string& what);

// Checks lo <= value <= hi and returns the value.
int64_t CheckRange(int64_t value, const std::string& what, int64_t lo, int64_t hi);

// Memory reads besides the EPC, as a read type code of the inventory (1..8).
// `names` holds "tid", "user", "reserved" in any order; "epc" alone is 1.
int ReadTypeOf(const std::vector<std::string>& names, const std::string& what);

// Memory area of a write: "epc", "tid", "user", "reserved" -> 1..4.
int WriteAreaOf(const std::string& name, const std::string& what);

// Match area: "epc", "tid", "user" -> 1..3.
int MatchAreaOf(const std::string& name, const std::string& what);

// Lock area: "reserved", "epc", "tid", "user" -> 0..3.
int LockAreaOf(const std::string& name, const std::string& what);

// Lock action: "unlock", "lock", "permanent", "lockAndReadLock" -> 0..3.
int LockActionOf(const std::string& name, const std::string& what);

// ISO-8601 "2024-05-01T12:30:00[.fff][Z|+02:00]" (no zone: local time).
struct Instant {
    uint32_t seconds = 0;
    uint32_t micros = 0;
};
Instant ParseIso8601(const std::string& text, const std::string& what);

// Topic-safe name of a gateway or reader: letters, digits, '-', '_', '.'.
std::string CheckName(const std::string& text, const std::string& what);

// A topic prefix: one or more levels of names separated by '/'.
std::string CheckPrefix(const std::string& text, const std::string& what);

}  // namespace zarn::gateway
