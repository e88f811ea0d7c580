#include "epc/Text.h"

namespace zarn::epc {

namespace {

bool NeedsEscape(unsigned char c) {
    switch (c) {
        case '"':
        case '#':
        case '%':
        case '&':
        case '/':
        case '<':
        case '>':
        case '?': return true;
        default: return false;
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool IsGs1Char(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= 'a' && c <= 'z') return true;
    if (c >= '0' && c <= '9') return true;
    switch (c) {
        case '!':
        case '"':
        case '%':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case '-':
        case '.':
        case '/':
        case ':':
        case ';':
        case '<':
        case '=':
        case '>':
        case '?':
        case '_': return true;
        default: return false;
    }
}

bool IsSixBitChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' || c == '#';
}

void AppendEscaped(std::string& out, std::string_view value) {
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : value) {
        if (NeedsEscape(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += char(c);
        }
    }
}

bool Unescape(std::string_view text, bool (*allowed)(unsigned char), std::string& out,
              std::string& error) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = text[i];
        if (c == '%') {
            bool whole = i + 2 < text.size();
            int high = whole ? HexValue(text[i + 1]) : -1;
            int low = whole ? HexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                error = "bad percent-escape '" + std::string(text.substr(i, 3)) + "'";
                return false;
            }
            c = static_cast<unsigned char>(high * 16 + low);
            if (!allowed(c)) {
                error = "escape " + std::string(text.substr(i, 3)) +
                        " stands for a character this field may not hold";
                return false;
            }
            i += 2;
        } else if (!allowed(c) || NeedsEscape(c)) {
            error = std::string("character '") + char(c) + "' not allowed here";
            if (c >= 0x80) error = "a non-ASCII character is not allowed here";
            return false;
        }
        out += char(c);
    }
    return true;
}

char CheckDigit(std::string_view digits) {
    unsigned sum = 0;
    bool three = true;  // the digit next to the check digit weighs 3
    for (size_t i = digits.size(); i-- > 0;) {
        unsigned d = unsigned(digits[i] - '0');
        sum += three ? 3 * d : d;
        three = !three;
    }
    return char('0' + (10 - sum % 10) % 10);
}

bool AllDigits(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool IsNumericComponent(std::string_view text) {
    if (text.empty() || !AllDigits(text)) return false;
    return text.size() == 1 || text[0] != '0';
}

namespace {

bool TooLarge(std::string_view text, unsigned bits, std::string& error) {
    error.assign("value ").append(text).append(" too large for ");
    error.append(std::to_string(bits)).append(" bits");
    return false;
}

}  // namespace

bool ParseInteger(std::string_view text, unsigned bits, uint64_t& value, std::string& error) {
    if (!IsNumericComponent(text)) {
        error = "not an integer without leading zeros: ";
        error += text;
        return false;
    }
    if (text.size() > 20) return TooLarge(text, bits, error);
    uint64_t v = 0;
    for (char c : text) {
        uint64_t d = uint64_t(c - '0');
        if (v > (UINT64_MAX - d) / 10) return TooLarge(text, bits, error);
        v = v * 10 + d;
    }
    if (bits < 64 && v >> bits) return TooLarge(text, bits, error);
    value = v;
    return true;
}

void AppendDecimal(std::string& out, uint64_t value) {
    char buffer[24];
    int n = 0;
    do {
        buffer[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) out += buffer[--n];
}

void AppendPadded(std::string& out, uint64_t value, unsigned digits) {
    char buffer[24];
    unsigned n = 0;
    do {
        buffer[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < digits && n < sizeof buffer) buffer[n++] = '0';
    while (n > 0) out += buffer[--n];
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
        if (x != y) return false;
    }
    return true;
}

uint64_t PowerOfTen(unsigned n) {
    uint64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

}  // namespace zarn::epc
