#include "kit/Args.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "ZarnReaderAPI.h"

namespace zarn::kit {
namespace {

bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string Quote(const std::string& s) {
    return "\"" + s + "\"";
}

std::string Lower(const std::string& text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

const std::string kAntennaRange = "(1-" + std::to_string(kMaxAntenna) + ")";

int ParseAntenna(const std::string& item, const std::string& what) {
    if (!AllDigits(item))
        throw BadValue(what + ": " + Quote(item) + " is not an antenna number " + kAntennaRange);
    // More than three digits is out of range whatever they say (and would
    // overflow a conversion).
    if (item.size() > 3 || std::stoi(item) < 1 || std::stoi(item) > kMaxAntenna)
        throw BadValue(what + ": antenna " + item + " is out of range " + kAntennaRange);
    return std::stoi(item);
}

struct NamedCode {
    const char* name;
    int code;
};

// The code of `text`: a name of the table (any case) or, when `codes`
// allows, a number 0-255.
template <size_t N>
int Lookup(const std::string& text, const NamedCode (&table)[N], ReaderCodes codes,
           const std::string& what, const std::string& choices) {
    const std::string lower = Lower(text);
    for (const NamedCode& n : table)
        if (lower == n.name) return n.code;
    if (codes == ReaderCodes::kAccepted && AllDigits(text))
        return static_cast<int>(ParseNumber(text, what, 0, 255));
    throw BadValue(what + ": " + Quote(text) + " is not " + choices);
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
// The first name of each code is the one shown.
const NamedCode kLockActions[] = {{"unlock", ZR_LOCK_ACTION_UNLOCK},
                                  {"lock", ZR_LOCK_ACTION_LOCK},
                                  {"permanent", ZR_LOCK_ACTION_PERMANENT},
                                  {"read-lock", ZR_LOCK_ACTION_LOCK_AND_READ_LOCK},
                                  {"lock-and-read-lock", ZR_LOCK_ACTION_LOCK_AND_READ_LOCK},
                                  {"lock_and_read_lock", ZR_LOCK_ACTION_LOCK_AND_READ_LOCK},
                                  {"lockandreadlock", ZR_LOCK_ACTION_LOCK_AND_READ_LOCK}};

}  // namespace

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

uint32_t ParseAntennaList(const std::string& text, const std::string& what) {
    if (text.empty()) throw BadValue(what + ": the antenna list is empty");
    uint32_t mask = 0;
    for (const std::string& item : Split(text, ',')) {
        if (item.empty())
            throw BadValue(what + ": " + Quote(text) + " has an empty item (write it as 1,2,5-8)");
        size_t dash = item.find('-');
        if (dash == std::string::npos) {
            mask |= 1u << (ParseAntenna(item, what) - 1);
            continue;
        }
        int from = ParseAntenna(item.substr(0, dash), what);
        int to = ParseAntenna(item.substr(dash + 1), what);
        if (from > to)
            throw BadValue(what + ": range " + Quote(item) + " runs backwards (write " +
                           std::to_string(to) + "-" + std::to_string(from) + ")");
        for (int a = from; a <= to; ++a) mask |= 1u << (a - 1);
    }
    return mask;
}

uint32_t AntennaMaskOf(const std::vector<int64_t>& antennas, const std::string& what) {
    if (antennas.empty()) throw BadValue(what + ": the antenna list is empty");
    uint32_t mask = 0;
    for (int64_t a : antennas) {
        if (a < 1 || a > kMaxAntenna)
            throw BadValue(what + ": antenna " + std::to_string(a) + " is out of range " +
                           kAntennaRange);
        mask |= 1u << (a - 1);
    }
    return mask;
}

std::string AntennaListText(uint32_t mask) {
    std::string text;
    for (int a = 1; a <= kMaxAntenna; ++a) {
        if (!(mask & (1u << (a - 1)))) continue;
        int last = a;
        while (last < kMaxAntenna && (mask & (1u << last))) ++last;
        if (!text.empty()) text += ",";
        text += std::to_string(a);
        if (last > a) {
            text += '-';
            text += std::to_string(last);
        }
        a = last;
    }
    return text;
}

std::string CheckHex(const std::string& text, const std::string& what, HexUnit unit) {
    if (text.empty()) throw BadValue(what + ": no hexadecimal data given");
    std::string upper;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c))
            throw BadValue(what + ": " + Quote(text) + " is not hexadecimal (character " +
                           std::to_string(i + 1) + " is " + Quote(std::string(1, text[i])) + ")");
        upper += static_cast<char>(std::toupper(c));
    }
    const std::string digits =
        std::to_string(text.size()) + " hex digit" + (text.size() == 1 ? "" : "s");
    if (unit == HexUnit::kWords && upper.size() % 4 != 0)
        throw BadValue(what + ": " + Quote(text) + " is " + digits +
                       ": give whole 16-bit words (4 hex digits each)");
    if (upper.size() % 2 != 0)
        throw BadValue(what + ": " + Quote(text) + " is " + digits +
                       ", an odd number: give whole bytes (2 hex digits each)");
    return upper;
}

std::string CheckPassword(const std::string& text, const std::string& what) {
    bool ok = text.size() == 8;
    for (char c : text) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
    if (!ok)
        throw BadValue(what + ": " + Quote(text) +
                       " is not an access password of exactly 8 hex digits (00000000)");
    return CheckHex(text, what);
}

long ParseNumber(const std::string& text, const std::string& what, long lo, long hi) {
    const char* s = text.c_str();
    const bool hex = text.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    bool ok = hex ? true : AllDigits(text);
    if (hex)
        for (size_t i = 2; i < text.size(); ++i)
            ok = ok && std::isxdigit(static_cast<unsigned char>(s[i]));
    if (!ok) throw BadValue(what + ": " + Quote(text) + " is not a number");
    errno = 0;
    const long v = std::strtol(hex ? s + 2 : s, nullptr, hex ? 16 : 10);
    if (errno == ERANGE || v < lo || v > hi)
        throw BadValue(what + ": " + text + " is out of range (" + std::to_string(lo) + "-" +
                       std::to_string(hi) + ")");
    return v;
}

int64_t CheckRange(int64_t value, const std::string& what, int64_t lo, int64_t hi) {
    if (value < lo || value > hi)
        throw BadValue(what + ": " + std::to_string(value) + " is out of range (" +
                       std::to_string(lo) + "-" + std::to_string(hi) + ")");
    return value;
}

int ParseWriteArea(const std::string& text, const std::string& what) {
    return Lookup(text, kWriteAreas, ReaderCodes::kRefused, what,
                  "a memory area (epc, tid, user, reserved)");
}

int ParseMatchArea(const std::string& text, const std::string& what) {
    return Lookup(text, kMatchAreas, ReaderCodes::kRefused, what, "a match area (epc, tid, user)");
}

int ParseLockArea(const std::string& text, const std::string& what, ReaderCodes codes) {
    return Lookup(text, kLockAreas, codes, what,
                  codes == ReaderCodes::kAccepted
                      ? "a lock area (reserved, epc, tid, user, or the reader's number 0-255)"
                      : "a lock area (reserved, epc, tid, user)");
}

int ParseLockAction(const std::string& text, const std::string& what, ReaderCodes codes) {
    return Lookup(text, kLockActions, codes, what,
                  codes == ReaderCodes::kAccepted
                      ? "a lock action (unlock, lock, permanent, read-lock, or the reader's "
                        "number 0-255)"
                      : "a lock action (unlock, lock, permanent, read-lock)");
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

ReadSet ReadSetOf(const std::vector<std::string>& names, const std::string& what) {
    ReadSet r;
    for (const std::string& name : names) {
        const std::string lower = Lower(name);
        if (lower == "tid")
            r.tid = true;
        else if (lower == "user")
            r.user = true;
        else if (lower == "reserved")
            r.reserved = true;
        else if (lower != "epc")
            throw BadValue(what + ": " + Quote(name) +
                           " is not a memory area to read (epc, tid, user, reserved)");
    }
    return r;
}

ReadSet ParseReadSet(const std::string& text, const std::string& what) {
    if (text.empty()) return {};
    return ReadSetOf(Split(text, ','), what);
}

void ApplyPowerSetting(const std::string& text, std::vector<int32_t>& powers) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || text.find('=', eq + 1) != std::string::npos)
        throw BadValue("power: " + Quote(text) + " is not ANT=VALUE (1=30, 1-4=25)");
    const uint32_t mask = ParseAntennaList(text.substr(0, eq), "power " + Quote(text));
    const long value = ParseNumber(text.substr(eq + 1), "power " + Quote(text), 0, 255);
    for (int a = 0; a < kMaxAntenna && static_cast<size_t>(a) < powers.size(); ++a)
        if (mask & (1u << a)) powers[a] = static_cast<int32_t>(value);
}

}  // namespace zarn::kit
