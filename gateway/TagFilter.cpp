#include "gateway/TagFilter.h"

#include <algorithm>

#include "gateway/Validate.h"
#include "protocol/Hex.h"

namespace zarn::gateway {
namespace {

std::string Digits(const std::string& text, const std::string& what, size_t lo, size_t hi) {
    if (text.size() < lo || text.size() > hi ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw BadValue(what + ": \"" + text + "\" is not " + std::to_string(lo) + " to " +
                       std::to_string(hi) + " digits");
    return text;
}

}  // namespace

EpcPattern EpcPattern::Parse(const std::string& text, const std::string& what) {
    EpcPattern p;
    size_t first = text.find(':');
    if (first == std::string::npos) {
        p.prefix = CheckHex(text, what);
        return p;
    }
    size_t second = text.find(':', first + 1);
    if (second == std::string::npos || text.find(':', second + 1) != std::string::npos)
        throw BadValue(what + ": \"" + text +
                       "\" is neither a hex prefix (\"E280\") nor START:BITS:HEX (\"0:8:30\")");
    p.startBit = static_cast<unsigned>(
        kit::ParseNumber(text.substr(0, first), what + " start bit", 0, 4095));
    std::string hex = text.substr(second + 1);
    if (hex.size() % 2) hex += '0';  // a nibble: the bit count says what counts
    hex = CheckHex(hex, what + " data");
    if (hex.size() > 64) throw BadValue(what + " data: at most 32 bytes");
    p.bits = static_cast<unsigned>(kit::ParseNumber(text.substr(first + 1, second - first - 1),
                                                    what + " bit count", 1,
                                                    static_cast<long>(hex.size() * 4)));
    p.data.resize(hex.size() / 2);
    HexToBytes(hex.c_str(), p.data.data(), static_cast<int>(p.data.size()));
    return p;
}

bool EpcPattern::Matches(const std::string& epc) const {
    if (!prefix.empty()) {
        if (epc.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (HexValue(epc[i]) != HexValue(prefix[i])) return false;
        return true;
    }
    if (epc.size() * 4 < static_cast<size_t>(startBit) + bits) return false;
    for (unsigned i = 0; i < bits; ++i) {
        unsigned at = startBit + i;
        int nibble = HexValue(epc[at / 4]);
        if (nibble < 0) return false;
        int have = (nibble >> (3 - at % 4)) & 1;
        int want = (data[i / 8] >> (7 - i % 8)) & 1;
        if (have != want) return false;
    }
    return true;
}

std::string EpcPattern::Text() const {
    if (!prefix.empty()) return prefix;
    static const char* kHex = "0123456789ABCDEF";
    std::string hex;
    for (size_t i = 0; i * 8 < bits; ++i) {
        hex += kHex[data[i] >> 4];
        hex += kHex[data[i] & 15];
    }
    return std::to_string(startBit) + ":" + std::to_string(bits) + ":" + hex;
}

bool Passes(const FilterConfig& c, const std::string& epc, int rssi, const EpcNames* names) {
    if (rssi < c.rssiMin) return false;
    auto matches = [&](const EpcPattern& p) { return p.Matches(epc); };
    if (std::any_of(c.exclude.begin(), c.exclude.end(), matches)) return false;
    if (!c.include.empty() && std::none_of(c.include.begin(), c.include.end(), matches))
        return false;
    if (!c.gtins.empty()) {
        std::string_view gtin = names ? GtinOf(names->gs1) : std::string_view();
        if (gtin.empty() || std::find(c.gtins.begin(), c.gtins.end(), gtin) == c.gtins.end())
            return false;
    }
    if (!c.companyPrefixes.empty()) {
        if (!names) return false;
        if (std::none_of(c.companyPrefixes.begin(), c.companyPrefixes.end(),
                         [&](const std::string& p) { return HasCompanyPrefix(names->gs1, p); }))
            return false;
    }
    return true;
}

std::string CheckGtin(const std::string& text, const std::string& what) {
    std::string digits = Digits(text, what, 8, 14);
    if (digits.size() != 8 && digits.size() != 12 && digits.size() != 13 && digits.size() != 14)
        throw BadValue(what + ": \"" + text + "\" is not a GTIN of 8, 12, 13 or 14 digits");
    digits.insert(0, 14 - digits.size(), '0');
    // The check digit: weights 3 and 1 from the right, the sum made up to a ten.
    int sum = 0;
    for (size_t i = 0; i < 13; ++i) sum += (digits[i] - '0') * (i % 2 == 0 ? 3 : 1);
    int check = (10 - sum % 10) % 10;
    if (digits[13] - '0' != check)
        throw BadValue(what + ": \"" + text + "\" has the check digit " + digits.substr(13) +
                       "; its digits give " + std::to_string(check));
    return digits;
}

std::string CheckCompanyPrefix(const std::string& text, const std::string& what) {
    return Digits(text, what, 6, 12);
}

}  // namespace zarn::gateway
