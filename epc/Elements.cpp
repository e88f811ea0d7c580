#include "epc/Elements.h"

#include "epc/Text.h"

namespace zarn::epc {

namespace {

constexpr std::string_view kKnownAis[] = {"00",   "01",   "11",   "13",   "15",  "16",   "17",
                                          "21",   "253",  "254",  "255",  "414", "8003", "8004",
                                          "8006", "8010", "8011", "8017", "8018"};

bool IsKnownAi(std::string_view ai) {
    for (std::string_view known : kKnownAis) {
        if (known == ai) return true;
    }
    return false;
}

// Length of "(ai)" at `pos` when it names a known AI, else 0.
size_t AiTagAt(std::string_view text, size_t pos) {
    if (pos >= text.size() || text[pos] != '(') return 0;
    size_t close = text.find(')', pos);
    if (close == std::string_view::npos) return 0;
    return IsKnownAi(text.substr(pos + 1, close - pos - 1)) ? close - pos + 1 : 0;
}

bool CheckDigits(const Element& e, size_t count, std::string& error) {
    if (e.value.size() < count || !AllDigits(std::string_view(e.value).substr(0, count))) {
        error = "(" + e.ai + ") needs " + std::to_string(count) + " digits";
        return false;
    }
    return true;
}

bool CheckKeyDigit(const Element& e, size_t offset, size_t count, std::string& error) {
    std::string_view digits = std::string_view(e.value).substr(offset, count - 1);
    char expected = CheckDigit(digits);
    if (e.value[offset + count - 1] != expected) {
        error = "check digit wrong in (" + e.ai + "): expected " + std::string(1, expected);
        return false;
    }
    return true;
}

bool CheckText(const Element& e, std::string_view text, size_t min, size_t max,
               bool (*allowed)(unsigned char), std::string& error) {
    if (text.size() < min || text.size() > max) {
        error = "(" + e.ai + ") part of " + std::to_string(text.size()) + " characters (allowed " +
                std::to_string(min) + ".." + std::to_string(max) + ")";
        return false;
    }
    for (unsigned char c : text) {
        if (!allowed(c)) {
            error = std::string("character '") + char(c) + "' not allowed in (" + e.ai + ")";
            return false;
        }
    }
    return true;
}

bool IsDigitChar(unsigned char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool ParseElementString(std::string_view text, Elements& out, std::string& error) {
    out.clear();
    size_t pos = 0;
    if (text.empty()) {
        error = "empty element string";
        return false;
    }
    while (pos < text.size()) {
        size_t tag = AiTagAt(text, pos);
        if (tag == 0) {
            size_t close = text.find(')', pos);
            error = text[pos] == '(' && close != std::string_view::npos
                        ? "AI " + std::string(text.substr(pos, close - pos + 1)) +
                              " is not part of any EPC scheme"
                        : "element string must start each element with (AI)";
            return false;
        }
        Element e;
        e.ai = std::string(text.substr(pos + 1, tag - 2));
        size_t end = pos + tag;
        while (end < text.size() && AiTagAt(text, end) == 0) ++end;
        e.value = std::string(text.substr(pos + tag, end - pos - tag));
        if (FindElement(out, e.ai) != nullptr) {
            error = "(" + e.ai + ") appears twice";
            return false;
        }
        out.push_back(std::move(e));
        pos = end;
    }
    return true;
}

void AppendElementString(std::string& out, const Elements& elements) {
    for (const Element& e : elements) {
        out += '(';
        out += e.ai;
        out += ')';
        out += e.value;
    }
}

const Element* FindElement(const Elements& elements, std::string_view ai) {
    for (const Element& e : elements) {
        if (e.ai == ai) return &e;
    }
    return nullptr;
}

bool CheckElement(const Element& e, std::string& error) {
    std::string_view v = e.value;
    const std::string& ai = e.ai;
    auto fixed = [&](size_t count) {
        if (v.size() != count) {
            error = "(" + ai + ") needs exactly " + std::to_string(count) + " digits";
            return false;
        }
        return CheckDigits(e, count, error) && CheckKeyDigit(e, 0, count, error);
    };
    if (ai == "00" || ai == "8017" || ai == "8018") return fixed(18);
    if (ai == "01") return fixed(14);
    if (ai == "414") return fixed(13);
    if (ai == "8006") {
        if (v.size() != 18) {
            error = "(8006) needs exactly 18 digits";
            return false;
        }
        return CheckDigits(e, 18, error) && CheckKeyDigit(e, 0, 14, error);
    }
    if (ai == "8003") {
        if (!CheckDigits(e, 14, error) || !CheckKeyDigit(e, 0, 14, error)) return false;
        if (v[0] != '0') {
            error = "(8003) must start with 0";
            return false;
        }
        return CheckText(e, v.substr(14), 0, 16, IsGs1Char, error);
    }
    if (ai == "253") {
        return CheckDigits(e, 13, error) && CheckKeyDigit(e, 0, 13, error) &&
               CheckText(e, v.substr(13), 0, 17, IsGs1Char, error);
    }
    if (ai == "255") {
        return CheckDigits(e, 13, error) && CheckKeyDigit(e, 0, 13, error) &&
               CheckText(e, v.substr(13), 0, 12, IsDigitChar, error);
    }
    if (ai == "21" || ai == "254") return CheckText(e, v, 1, 20, IsGs1Char, error);
    if (ai == "8004") return CheckText(e, v, 1, 30, IsGs1Char, error);
    if (ai == "8010") return CheckText(e, v, 1, 30, IsSixBitChar, error);
    if (ai == "8011") return CheckText(e, v, 1, 12, IsDigitChar, error);
    // Dates: YYMMDD, a day of 00 meaning the month's last.
    if (!CheckText(e, v, 6, 6, IsDigitChar, error)) return false;
    int month = (v[2] - '0') * 10 + (v[3] - '0');
    int day = (v[4] - '0') * 10 + (v[5] - '0');
    if (month < 1 || month > 12 || day > 31) {
        error = "(" + ai + ") is not a date YYMMDD";
        return false;
    }
    return true;
}

}  // namespace zarn::epc
