#include "gateway/Validate.h"

#include <cctype>
#include <ctime>

#include "gateway/Payload.h"

namespace zarn::gateway {
namespace {

std::string Quote(const std::string& s) {
    return "\"" + s + "\"";
}

bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string Lower(const std::string& s) {
    std::string out;
    for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int ParseAntenna(const std::string& item, const std::string& what) {
    if (!AllDigits(item) || item.size() > 3)
        throw BadValue(what + ": " + Quote(item) + " is not an antenna number (1-24)");
    int n = std::stoi(item);
    if (n < 1 || n > kMaxAntenna)
        throw BadValue(what + ": antenna " + item + " is out of range (1-24)");
    return n;
}

int NameIndex(const std::string& name, const char* const* names, int count, int first,
              const std::string& what, const std::string& kind) {
    std::string lower = Lower(name);
    std::string list;
    for (int i = 0; i < count; ++i) {
        if (lower == Lower(names[i])) return first + i;
        list += (i ? ", " : "") + std::string(names[i]);
    }
    throw BadValue(what + ": " + Quote(name) + " is not " + kind + " (" + list + ")");
}

// Reads exactly n digits at pos.
bool Digits(const std::string& s, size_t& pos, size_t n, int* out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[pos + i]))) return false;
        v = v * 10 + (s[pos + i] - '0');
    }
    pos += n;
    *out = v;
    return true;
}

bool Expect(const std::string& s, size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

uint32_t ParseAntennaList(const std::string& text, const std::string& what) {
    if (text.empty()) throw BadValue(what + ": the antenna list is empty");
    uint32_t mask = 0;
    size_t from = 0;
    for (;;) {
        size_t comma = text.find(',', from);
        std::string item = text.substr(from, comma == std::string::npos ? comma : comma - from);
        if (item.empty())
            throw BadValue(what + ": " + Quote(text) + " has an empty item (use 1,2,5-8)");
        size_t dash = item.find('-');
        if (dash == std::string::npos) {
            mask |= 1u << (ParseAntenna(item, what) - 1);
        } else {
            int lo = ParseAntenna(item.substr(0, dash), what);
            int hi = ParseAntenna(item.substr(dash + 1), what);
            if (lo > hi) throw BadValue(what + ": range " + Quote(item) + " runs backwards");
            for (int a = lo; a <= hi; ++a) mask |= 1u << (a - 1);
        }
        if (comma == std::string::npos) return mask;
        from = comma + 1;
    }
}

uint32_t AntennaMaskOf(const std::vector<int64_t>& antennas, const std::string& what) {
    if (antennas.empty()) throw BadValue(what + ": the antenna list is empty");
    uint32_t mask = 0;
    for (int64_t a : antennas) {
        if (a < 1 || a > kMaxAntenna)
            throw BadValue(what + ": antenna " + std::to_string(a) + " is out of range (1-24)");
        mask |= 1u << (a - 1);
    }
    return mask;
}

std::string CheckHex(const std::string& text, const std::string& what, bool words) {
    if (text.empty()) throw BadValue(what + ": no hexadecimal data given");
    std::string upper;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c))
            throw BadValue(what + ": " + Quote(text) + " is not hexadecimal (character " +
                           std::to_string(i + 1) + ")");
        upper += static_cast<char>(std::toupper(c));
    }
    if (upper.size() % 2 != 0)
        throw BadValue(what + ": " + Quote(text) +
                       " has an odd number of hex digits; give whole bytes");
    if (words && upper.size() % 4 != 0)
        throw BadValue(what + ": " + Quote(text) +
                       " is not whole 16-bit words (need a multiple of 4 hex digits)");
    return upper;
}

std::string CheckPassword(const std::string& text, const std::string& what) {
    bool ok = text.size() == 8;
    for (char c : text) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
    if (!ok) throw BadValue(what + ": not an access password of exactly 8 hex digits (00000000)");
    return CheckHex(text, what, false);
}

int64_t CheckRange(int64_t value, const std::string& what, int64_t lo, int64_t hi) {
    if (value < lo || value > hi)
        throw BadValue(what + ": " + std::to_string(value) + " is out of range (" +
                       std::to_string(lo) + "-" + std::to_string(hi) + ")");
    return value;
}

int ReadTypeOf(const std::vector<std::string>& names, const std::string& what) {
    bool tid = false, user = false, reserved = false;
    for (const std::string& n : names) {
        std::string lower = Lower(n);
        if (lower == "tid")
            tid = true;
        else if (lower == "user")
            user = true;
        else if (lower == "reserved")
            reserved = true;
        else if (lower != "epc")
            throw BadValue(what + ": " + Quote(n) +
                           " is not a memory to read (epc, tid, user, reserved)");
    }
    if (tid && user && reserved) return 8;
    if (user && reserved) return 7;
    if (tid && reserved) return 6;
    if (tid && user) return 5;
    if (reserved) return 4;
    if (user) return 3;
    if (tid) return 2;
    return 1;
}

int WriteAreaOf(const std::string& name, const std::string& what) {
    static const char* const names[] = {"epc", "tid", "user", "reserved"};
    return NameIndex(name, names, 4, 1, what, "a memory area");
}

int MatchAreaOf(const std::string& name, const std::string& what) {
    static const char* const names[] = {"epc", "tid", "user"};
    return NameIndex(name, names, 3, 1, what, "a match area");
}

int LockAreaOf(const std::string& name, const std::string& what) {
    static const char* const names[] = {"reserved", "epc", "tid", "user"};
    return NameIndex(name, names, 4, 0, what, "a lock area");
}

int LockActionOf(const std::string& name, const std::string& what) {
    static const char* const names[] = {"unlock", "lock", "permanent", "lockAndReadLock"};
    return NameIndex(name, names, 4, 0, what, "a lock action");
}

Instant ParseIso8601(const std::string& text, const std::string& what) {
    const BadValue bad(what + ": " + Quote(text) +
                       " is not an ISO-8601 time (2024-05-01T12:30:00Z)");
    size_t p = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!Digits(text, p, 4, &y) || !Expect(text, p, '-') || !Digits(text, p, 2, &mo) ||
        !Expect(text, p, '-') || !Digits(text, p, 2, &d))
        throw bad;
    if (p >= text.size() || (text[p] != 'T' && text[p] != 't' && text[p] != ' ')) throw bad;
    ++p;
    if (!Digits(text, p, 2, &h) || !Expect(text, p, ':') || !Digits(text, p, 2, &mi) ||
        !Expect(text, p, ':') || !Digits(text, p, 2, &s))
        throw bad;
    uint32_t micros = 0;
    if (p < text.size() && (text[p] == '.' || text[p] == ',')) {
        ++p;
        size_t digits = 0;
        while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]))) {
            if (digits < 6) micros = micros * 10 + static_cast<uint32_t>(text[p] - '0');
            ++digits;
            ++p;
        }
        if (digits == 0) throw bad;
        for (size_t i = digits; i < 6; ++i) micros *= 10;
    }
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (y < 1970 || y > 2105 || mo < 1 || mo > 12 || d < 1 ||
        d > (mo == 2 && leap ? 29 : days[mo - 1]) || h > 23 || mi > 59 || s > 59)
        throw BadValue(what + ": " + Quote(text) + " is not a valid date and time");
    int64_t seconds = 0;
    if (p == text.size()) {  // local time
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        tm.tm_isdst = -1;
        seconds = LocalMkTime(&tm);
    } else {
        int offset = 0;
        if (text[p] == 'Z' || text[p] == 'z') {
            ++p;
        } else if (text[p] == '+' || text[p] == '-') {
            int sign = text[p] == '-' ? -1 : 1;
            ++p;
            int oh = 0, om = 0;
            if (!Digits(text, p, 2, &oh)) throw bad;
            if (p < text.size()) {
                Expect(text, p, ':');
                if (!Digits(text, p, 2, &om)) throw bad;
            }
            if (oh > 23 || om > 59) throw bad;
            offset = sign * (oh * 3600 + om * 60);
        } else {
            throw bad;
        }
        if (p != text.size()) throw bad;
        seconds = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                  h * 3600 + mi * 60 + s - offset;
    }
    if (seconds < 0 || seconds > 0xFFFFFFFFll)
        throw BadValue(what + ": " + Quote(text) + " is outside the reader clock's range");
    return Instant{static_cast<uint32_t>(seconds), micros};
}

std::string CheckName(const std::string& text, const std::string& what) {
    if (text.empty()) throw BadValue(what + ": the name is empty");
    if (text.size() > 64)
        throw BadValue(what + ": " + Quote(text) + " is longer than 64 characters");
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            throw BadValue(
                what + ": " + Quote(text) +
                " may hold only letters, digits, '-', '_' and '.' (it is a topic level)");
    return text;
}

std::string CheckPrefix(const std::string& text, const std::string& what) {
    if (text.empty()) throw BadValue(what + ": the topic prefix is empty");
    size_t from = 0;
    for (;;) {
        size_t slash = text.find('/', from);
        std::string level = text.substr(from, slash == std::string::npos ? slash : slash - from);
        if (level.empty()) throw BadValue(what + ": " + Quote(text) + " has an empty topic level");
        CheckName(level, what);
        if (slash == std::string::npos) return text;
        from = slash + 1;
    }
}

}  // namespace zarn::gateway
