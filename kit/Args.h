// Checks and parsers of the values a program hands to the reader: antenna
// lists, hex data, access passwords, numbers, memory areas, lock areas and
// actions. Everything here is pure and runs before anything is sent, so a
// bad value never reaches the reader; a refusal says which value and why,
// in words. zarnctl, zarn-gateway, the demo and the simulator's tag files
// share these, so one spelling is accepted everywhere.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarn::kit {

// A value that failed its check; the message starts with what was checked
// (the `what` the caller passed: "--antennas", "lock.area").
class BadValue : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr int kMaxAntenna = 24;

// "1,2,5-8" -> bit n-1 for antenna n. Antennas 1..24, ranges ascending, no
// empty items, no blanks.
uint32_t ParseAntennaList(const std::string& text, const std::string& what);

// A list of antenna numbers (1..24, not empty) -> mask.
uint32_t AntennaMaskOf(const std::vector<int64_t>& antennas, const std::string& what);

// "1,2,5-8" for a mask (the shortest list of runs); "" for 0.
std::string AntennaListText(uint32_t mask);

// Whole bytes (2 hex digits each) or whole 16-bit words (4 each).
enum class HexUnit { kBytes, kWords };

// A non-empty run of hexadecimal digits of whole units, no prefix, no
// blanks. Returns it upper-cased.
std::string CheckHex(const std::string& text, const std::string& what,
                     HexUnit unit = HexUnit::kBytes);

// An access password: exactly 8 hexadecimal digits. Returns it upper-cased.
std::string CheckPassword(const std::string& text, const std::string& what = "password");

// A decimal or 0x-prefixed number within [lo, hi]; no sign, no blanks.
long ParseNumber(const std::string& text, const std::string& what, long lo, long hi);

// lo <= value <= hi, else BadValue; returns the value.
int64_t CheckRange(int64_t value, const std::string& what, int64_t lo, int64_t hi);

// Names are matched without regard to case.
// Memory area of a write: epc, tid, user, reserved or 1-4 -> ZR_AREA_*.
int ParseWriteArea(const std::string& text, const std::string& what);
// Match area: epc, tid, user or 1-3 -> ZR_MATCH_*.
int ParseMatchArea(const std::string& text, const std::string& what);

// Whether a lock area or action may also be given as the reader's own code
// 0-255 (sent unchanged, for readers with codes of their own).
enum class ReaderCodes { kRefused, kAccepted };
// Lock area: reserved, epc, tid, user -> ZR_LOCK_AREA_*.
int ParseLockArea(const std::string& text, const std::string& what,
                  ReaderCodes codes = ReaderCodes::kRefused);
// Lock action: unlock, lock, permanent, read-lock -> ZR_LOCK_ACTION_*. The
// last is also accepted as lock-and-read-lock, lock_and_read_lock and
// lockAndReadLock (the Python and gateway spellings).
int ParseLockAction(const std::string& text, const std::string& what,
                    ReaderCodes codes = ReaderCodes::kRefused);
// "the user area", "permanent" ...: the words for a code (its number
// otherwise).
std::string LockAreaName(int area);
std::string LockActionName(int action);

// Memory read besides the EPC in an inventory.
struct ReadSet {
    bool tid = false;
    bool user = false;
    bool reserved = false;
    // The read type of ZRReadEPC (ZR_READ_EPC ... ZR_READ_EPC_TID_USER_RESERVED).
    int ReadType() const;
};
// Names tid, user, reserved in any order and subset; epc may be named and
// adds nothing.
ReadSet ReadSetOf(const std::vector<std::string>& names, const std::string& what);
// The same as a comma list "tid,user"; "" reads the EPC only.
ReadSet ParseReadSet(const std::string& text, const std::string& what);

// "ANT=VALUE" where ANT is an antenna list ("2", "1-4", "1,3") and VALUE a
// power 0..255 (readers take their own range and refuse the rest). Sets the
// entries of `powers` (index antenna-1) it names.
void ApplyPowerSetting(const std::string& text, std::vector<int32_t>& powers);

// Splits at every `sep`, keeping empty parts ("a,,b" -> a, "", b).
std::vector<std::string> Split(const std::string& text, char sep);

}  // namespace zarn::kit
