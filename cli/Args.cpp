#include "cli/Args.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "ZarnReaderAPI.h"
#include "cli/Utc.h"

namespace zarn::cli {
namespace {

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        size_t at = text.find(sep, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string Quote(const std::string& s) {
    return "\"" + s + "\"";
}

int ParseAntenna(const std::string& item, const std::string& what) {
    if (!AllDigits(item))
        throw BadArgument(what + ": " + Quote(item) + " is not an antenna number (1-24)");
    if (item.size() > 3 || std::stoi(item) < 1 || std::stoi(item) > kMaxAntenna)
        throw BadArgument(what + ": antenna " + item + " is out of range (1-24)");
    return std::stoi(item);
}

bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// Reads exactly `n` digits at `pos`; advances it.
int Digits(const std::string& s, size_t& pos, size_t n, const std::string& whole) {
    if (pos + n > s.size())
        throw BadArgument("time: " + Quote(whole) + " is not ISO-8601 (2024-05-01T12:30:00)");
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (!std::isdigit(static_cast<unsigned char>(c)))
            throw BadArgument("time: " + Quote(whole) + " is not ISO-8601 (2024-05-01T12:30:00)");
        v = v * 10 + (c - '0');
    }
    pos += n;
    return v;
}

void Expect(const std::string& s, size_t& pos, char c, const std::string& whole) {
    if (pos >= s.size() || s[pos] != c)
        throw BadArgument("time: " + Quote(whole) + " is not ISO-8601 (2024-05-01T12:30:00)");
    ++pos;
}

}  // namespace

uint32_t ParseAntennaList(const std::string& text, const std::string& what) {
    if (text.empty()) throw BadArgument(what + ": the antenna list is empty");
    uint32_t mask = 0;
    for (const std::string& item : Split(text, ',')) {
        if (item.empty())
            throw BadArgument(what + ": " + Quote(text) + " has an empty item (use 1,2,5-8)");
        size_t dash = item.find('-');
        if (dash == std::string::npos) {
            mask |= 1u << (ParseAntenna(item, what) - 1);
            continue;
        }
        int from = ParseAntenna(item.substr(0, dash), what);
        int to = ParseAntenna(item.substr(dash + 1), what);
        if (from > to)
            throw BadArgument(what + ": range " + Quote(item) + " runs backwards (write " +
                              std::to_string(to) + "-" + std::to_string(from) + ")");
        for (int a = from; a <= to; ++a) mask |= 1u << (a - 1);
    }
    return mask;
}

std::string CheckHex(const std::string& text, const std::string& what, size_t multipleOf) {
    if (text.empty()) throw BadArgument(what + ": no hexadecimal data given");
    std::string upper;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c))
            throw BadArgument(what + ": " + Quote(text) + " is not hexadecimal (character " +
                              std::to_string(i + 1) + " is " + Quote(std::string(1, text[i])) +
                              ")");
        upper += static_cast<char>(std::toupper(c));
    }
    const std::string digits =
        std::to_string(text.size()) + " hex digit" + (text.size() == 1 ? "" : "s");
    if (multipleOf == 4 && upper.size() % 4 != 0)
        throw BadArgument(what + ": " + Quote(text) + " is " + digits +
                          ": give whole 16-bit words (4 hex digits each)");
    if (upper.size() % 2 != 0)
        throw BadArgument(what + ": " + Quote(text) + " is " + digits +
                          ", an odd number: give whole bytes (2 hex digits each)");
    return upper;
}

std::string CheckPassword(const std::string& text) {
    std::string upper;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (!std::isxdigit(c)) {
            upper.clear();
            break;
        }
        upper += static_cast<char>(std::toupper(c));
    }
    if (upper.size() != 8 || text.size() != 8)
        throw BadArgument("--password: " + Quote(text) +
                          " is not an access password of exactly 8 hex digits (00000000)");
    return upper;
}

long ParseNumber(const std::string& text, const std::string& what, long lo, long hi) {
    const char* s = text.c_str();
    bool hex = text.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (text.empty() || (!hex && !AllDigits(text)))
        throw BadArgument(what + ": " + Quote(text) + " is not a number");
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(hex ? s + 2 : s, &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || (hex && !std::isxdigit(static_cast<unsigned char>(s[2]))))
        throw BadArgument(what + ": " + Quote(text) + " is not a number");
    if (v < lo || v > hi)
        throw BadArgument(what + ": " + text + " is out of range (" + std::to_string(lo) + "-" +
                          std::to_string(hi) + ")");
    return v;
}

namespace {

std::string Lower(const std::string& text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

struct NamedCode {
    const char* name;
    int code;
};

// The code of `text`: a name of the table (any case) or, when `numbers`
// allows, a number in [0, 255].
int Lookup(const std::string& text, const NamedCode* table, size_t count, bool numbers,
           const std::string& what, const std::string& choices) {
    const std::string lower = Lower(text);
    for (size_t i = 0; i < count; ++i)
        if (lower == table[i].name) return table[i].code;
    if (numbers && AllDigits(text)) return static_cast<int>(ParseNumber(text, what, 0, 255));
    throw BadArgument(what + ": " + Quote(text) + " is not " + choices);
}

const NamedCode kWriteAreas[] = {{"epc", ZR_AREA_EPC},   {"tid", ZR_AREA_TID},
                                 {"user", ZR_AREA_USER}, {"reserved", ZR_AREA_RESERVED},
                                 {"1", ZR_AREA_EPC},     {"2", ZR_AREA_TID},
                                 {"3", ZR_AREA_USER},    {"4", ZR_AREA_RESERVED}};
const NamedCode kMatchAreas[] = {{"epc", ZR_MATCH_EPC},   {"tid", ZR_MATCH_TID},
                                 {"user", ZR_MATCH_USER}, {"1", ZR_MATCH_EPC},
                                 {"2", ZR_MATCH_TID},     {"3", ZR_MATCH_USER}};
const NamedCode kLockAreas[] = {{"reserved", ZR_LOCK_AREA_RESERVED},
                                {"epc", ZR_LOCK_AREA_EPC},
                                {"tid", ZR_LOCK_AREA_TID},
                                {"user", ZR_LOCK_AREA_USER}};
const NamedCode kLockActions[] = {{"unlock", ZR_LOCK_ACTION_UNLOCK},
                                  {"lock", ZR_LOCK_ACTION_LOCK},
                                  {"permanent", ZR_LOCK_ACTION_PERMANENT},
                                  {"read-lock", ZR_LOCK_ACTION_LOCK_AND_READ_LOCK}};

template <size_t N>
int Lookup(const std::string& text, const NamedCode (&table)[N], bool numbers,
           const std::string& what, const std::string& choices) {
    return Lookup(text, table, N, numbers, what, choices);
}

}  // namespace

int ParseWriteArea(const std::string& text) {
    return Lookup(text, kWriteAreas, false, "--area", "a memory area (epc, tid, user, reserved)");
}

int ParseLockArea(const std::string& text) {
    return Lookup(text, kLockAreas, true, "--area",
                  "a lock area (reserved, epc, tid, user, or the reader's number 0-255)");
}

int ParseLockAction(const std::string& text) {
    return Lookup(text, kLockActions, true, "--action",
                  "a lock action (unlock, lock, permanent, read-lock, or the reader's number "
                  "0-255)");
}

std::string LockAreaName(int area) {
    switch (area) {
        case ZR_LOCK_AREA_RESERVED: return "the reserved area";
        case ZR_LOCK_AREA_EPC: return "the EPC area";
        case ZR_LOCK_AREA_TID: return "the TID area";
        case ZR_LOCK_AREA_USER: return "the user area";
        default: return "area " + std::to_string(area);
    }
}

std::string LockActionName(int action) {
    for (const NamedCode& n : kLockActions)
        if (n.code == action) return n.name;
    return "action " + std::to_string(action);
}

ConnectionSpec ParseConnection(const std::string& text, bool serial, bool usb) {
    ConnectionSpec spec;
    if (usb) {
        spec.kind = ConnectionSpec::Kind::kUsb;
        spec.text = text.empty() ? "UHF READER" : text;
        return spec;
    }
    const std::string lower = Lower(text);
    const bool comPort = lower.size() > 3 && lower.compare(0, 3, "com") == 0 &&
                         std::isdigit(static_cast<unsigned char>(lower[3]));
    if (serial || text.compare(0, 5, "/dev/") == 0 || comPort) {
        spec.kind = ConnectionSpec::Kind::kSerial;
        const size_t colon = text.rfind(':');
        const std::string port = colon == std::string::npos ? text : text.substr(0, colon);
        const std::string baud = colon == std::string::npos ? "" : text.substr(colon + 1);
        if (port.empty())
            throw BadArgument("-c: " + Quote(text) +
                              " names no serial port: give PORT:BAUD (/dev/ttyUSB0:115200)");
        if (baud.empty() || !AllDigits(baud))
            throw BadArgument("-c: " + Quote(text) +
                              " names a serial port without a baud rate: give PORT:BAUD (" + port +
                              ":115200)");
        spec.text = text;
        return spec;
    }
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        throw BadArgument("-c: " + Quote(text) + " has no port: give HOST:PORT (" + text +
                          ":9090), or PORT:BAUD with --serial");
    spec.host = text.substr(0, colon);
    if (spec.host.empty())
        throw BadArgument("-c: " + Quote(text) +
                          " has no host: give HOST:PORT (192.168.1.116:9090)");
    if (spec.host.find(':') != std::string::npos || spec.host.front() == '[')
        throw BadArgument("-c: " + Quote(text) +
                          " is not HOST:PORT with a host name or IPv4 address (the library "
                          "speaks IPv4)");
    spec.port = static_cast<int>(ParseNumber(text.substr(colon + 1), "-c: port", 1, 65535));
    return spec;
}

std::string Match::ReadText() const {
    return std::to_string(area) + "," + std::to_string(startBit) + "," +
           std::to_string(hex.size() * 4) + "," + hex;
}

Match ParseMatch(const std::string& text, bool words) {
    std::vector<std::string> parts = Split(text, ':');
    if (parts.size() != 3)
        throw BadArgument("--match: " + Quote(text) + " is not AREA:START:HEX (epc:0:E200)");
    Match m;
    m.area = Lookup(parts[0], kMatchAreas, false, "--match", "a match area (epc, tid, user)");
    m.startBit = static_cast<uint16_t>(ParseNumber(parts[1], "--match start bit", 0, 65535));
    m.hex = CheckHex(parts[2], "--match data", words ? 4 : 2);
    // The match length travels as one byte of bits: at most 31 bytes (30
    // in whole words).
    if (m.hex.size() * 4 > 255)
        throw BadArgument("--match data: " + std::to_string(m.hex.size() / 2) +
                          " bytes are too long to match (at most " +
                          std::string(words ? "30 bytes in whole words" : "31 bytes") + ")");
    return m;
}

StartLen ParseStartLen(const std::string& text, const std::string& what) {
    std::vector<std::string> parts = Split(text, ':');
    if (parts.size() != 2) throw BadArgument(what + ": " + Quote(text) + " is not START:LEN (0:6)");
    StartLen r;
    r.start = static_cast<int>(ParseNumber(parts[0], what + " start", 0, 65535));
    r.length = static_cast<int>(ParseNumber(parts[1], what + " length", 0, 255));
    return r;
}

int ReadSet::ReadType() const {
    if (tid && user && reserved) return ZR_READ_EPC_TID_USER_RESERVED;
    if (user && reserved) return ZR_READ_EPC_USER_RESERVED;
    if (tid && reserved) return ZR_READ_EPC_TID_RESERVED;
    if (tid && user) return ZR_READ_EPC_TID_USER;
    if (reserved) return ZR_READ_EPC_RESERVED;
    if (user) return ZR_READ_EPC_USER;
    if (tid) return ZR_READ_EPC_TID;
    return ZR_READ_EPC;
}

ReadSet ParseReadSet(const std::string& text) {
    ReadSet r;
    if (text.empty() || text == "epc") return r;
    for (const std::string& item : Split(text, ',')) {
        if (item == "tid")
            r.tid = true;
        else if (item == "user")
            r.user = true;
        else if (item == "reserved")
            r.reserved = true;
        else if (item == "epc")
            continue;
        else
            throw BadArgument("--read: " + Quote(item) +
                              " is not a memory area to read (tid, user, reserved)");
    }
    return r;
}

void ApplyPowerSetting(const std::string& text, std::vector<int32_t>& powers) {
    size_t eq = text.find('=');
    if (eq == std::string::npos || text.find('=', eq + 1) != std::string::npos)
        throw BadArgument("power: " + Quote(text) + " is not ANT=VALUE (1=30, 1-4=25)");
    uint32_t mask = ParseAntennaList(text.substr(0, eq), "power " + Quote(text));
    long value = ParseNumber(text.substr(eq + 1), "power " + Quote(text), 0, 255);
    for (int a = 0; a < kMaxAntenna && static_cast<size_t>(a) < powers.size(); ++a)
        if (mask & (1u << a)) powers[a] = static_cast<int32_t>(value);
}

Instant ParseIso8601(const std::string& text) {
    const std::string& s = text;
    size_t pos = 0;
    int year = Digits(s, pos, 4, text);
    Expect(s, pos, '-', text);
    int month = Digits(s, pos, 2, text);
    Expect(s, pos, '-', text);
    int day = Digits(s, pos, 2, text);
    if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' '))
        throw BadArgument("time: " + Quote(text) +
                          " needs a date and a time (2024-05-01T12:30:00)");
    ++pos;
    int hour = Digits(s, pos, 2, text);
    Expect(s, pos, ':', text);
    int minute = Digits(s, pos, 2, text);
    int second = 0;
    uint32_t micros = 0;
    if (pos < s.size() && s[pos] == ':') {
        ++pos;
        second = Digits(s, pos, 2, text);
        if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
            ++pos;
            size_t digits = 0;
            uint32_t scale = 100000;
            while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
                micros += static_cast<uint32_t>(s[pos] - '0') * scale;
                scale /= 10;
                ++pos;
                ++digits;
            }
            if (digits == 0) Expect(s, pos, '0', text);  // "12:00:00." is malformed
        }
    }
    bool local = true;
    long offset = 0;
    if (pos < s.size()) {
        local = false;
        if (s[pos] == 'Z' || s[pos] == 'z') {
            ++pos;
        } else if (s[pos] == '+' || s[pos] == '-') {
            int sign = s[pos] == '-' ? -1 : 1;
            ++pos;
            int oh = Digits(s, pos, 2, text);
            int om = 0;
            if (pos < s.size()) {
                if (s[pos] == ':') ++pos;
                om = Digits(s, pos, 2, text);
            }
            if (oh > 23 || om > 59) throw BadArgument("time: " + Quote(text) + " has a bad offset");
            offset = sign * (oh * 3600L + om * 60L);
        }
        if (pos != s.size())
            throw BadArgument("time: " + Quote(text) + " is not ISO-8601 (2024-05-01T12:30:00)");
    }
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 60)
        throw BadArgument("time: " + Quote(text) + " is not a valid date and time");
    long long t;
    if (local) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        tm.tm_isdst = -1;
        t = static_cast<long long>(std::mktime(&tm));
    } else {
        t = FromUtcFields({year, month, day, hour, minute, second}) - offset;
    }
    if (t < 0 || t > 0xFFFFFFFFLL)
        throw BadArgument("time: " + Quote(text) +
                          " is outside the reader clock's range (1970-2106 UTC)");
    return Instant{static_cast<uint32_t>(t), micros};
}

std::string FormatIso8601Utc(uint32_t seconds, uint32_t micros) {
    const UtcFields f = ToUtcFields(seconds);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06uZ", f.year, f.month, f.day,
                  f.hour, f.minute, f.second, static_cast<unsigned>(micros % 1000000));
    return buf;
}

}  // namespace zarn::cli
