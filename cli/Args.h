// Parsing and checking of zarnctl's arguments. Everything here is pure: it
// runs before the tool connects, so a bad argument never reaches the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarn::cli {

// A malformed argument; the message says which and why, in words.
class BadArgument : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr int kMaxAntenna = 24;

// "1,2,5-8" -> bit n-1 for antenna n. Antennas 1..24; ranges ascending;
// no empty items. Throws BadArgument.
uint32_t ParseAntennaList(const std::string& text, const std::string& what = "--antennas");

// Checks that `text` is a non-empty run of hexadecimal digits of even length
// (whole bytes); `multipleOf` 4 asks for whole 16-bit words. Returns the
// text upper-cased. Throws BadArgument naming `what`.
std::string CheckHex(const std::string& text, const std::string& what, size_t multipleOf = 2);

// Access password: exactly 8 hexadecimal digits. Returns it upper-cased.
std::string CheckPassword(const std::string& text);

// A decimal or 0x-prefixed number within [lo, hi].
long ParseNumber(const std::string& text, const std::string& what, long lo, long hi);

// Memory areas as the write call numbers them (ZR_AREA_EPC, _TID, _USER,
// _RESERVED). Accepts the names or the digits 1-4.
int ParseWriteArea(const std::string& text);

// The lock call's area and action. Names (area: reserved, epc, tid, user;
// action: unlock, lock, permanent, read-lock) map to the ZR_LOCK_* codes;
// a number 0-255 is sent unchanged, for readers with codes of their own.
int ParseLockArea(const std::string& text);
int ParseLockAction(const std::string& text);
// "the user area", "lock" ...: the words for a code (its number otherwise).
std::string LockAreaName(int area);
std::string LockActionName(int action);

// Where a connection string leads. TCP strings are HOST:PORT with a host
// name or dotted IPv4 address; serial strings PORT:BAUD, where a path
// under /dev/ or a COMn name is serial without --serial; USB strings only
// name the connection.
struct ConnectionSpec {
    enum class Kind { kTcp, kSerial, kUsb };
    Kind kind = Kind::kTcp;
    std::string host;  // TCP: as given, resolved before connecting
    int port = 0;      // TCP
    std::string text;  // serial and USB: the string handed to the library
};
// Checks the form before anything is opened. Throws BadArgument saying
// what is missing ("give HOST:PORT", "give PORT:BAUD").
ConnectionSpec ParseConnection(const std::string& text, bool serial, bool usb);

// Match filter "AREA:START:HEX" (AREA epc|tid|user or 1|2|3, START a bit
// address, HEX whole bytes, or whole words when `words` is set; at most 31
// bytes, since the match length travels as one byte of bits).
struct Match {
    int area = 0;
    uint16_t startBit = 0;
    std::string hex;
    // The read call's match text "AREA,START,BITS,HEX".
    std::string ReadText() const;
};
Match ParseMatch(const std::string& text, bool words);

// "START:LEN" for the user and reserved reads: START 0..65535, LEN 0..255.
struct StartLen {
    int start = 0;
    int length = 0;
};
StartLen ParseStartLen(const std::string& text, const std::string& what);

// Memory reads of an inventory: "tid,user,reserved" in any order and subset;
// "" or "epc" for none.
struct ReadSet {
    bool tid = false;
    bool user = false;
    bool reserved = false;
    // The read type of ZRReadEPC (ZR_READ_EPC ... ZR_READ_EPC_TID_USER_RESERVED).
    int ReadType() const;
};
ReadSet ParseReadSet(const std::string& text);

// "ANT=VALUE" where ANT is an antenna list ("2", "1-4", "1,3") and VALUE a
// power in dBm (0..255 accepted; readers take 0-33 and refuse the rest).
// Applies it to `powers` (24 entries).
void ApplyPowerSetting(const std::string& text, std::vector<int32_t>& powers);

// ISO-8601 date and time, "2024-05-01T12:30:00", optional fraction, optional
// "Z" or offset (+02:00, +0200, +02); without either it is local time. A
// space may replace the T. Returns seconds since 1970 UTC and microseconds.
struct Instant {
    uint32_t seconds = 0;
    uint32_t micros = 0;
};
Instant ParseIso8601(const std::string& text);
// "2024-05-01T12:30:00.000000Z".
std::string FormatIso8601Utc(uint32_t seconds, uint32_t micros);

}  // namespace zarn::cli
