#include "demo/core/ReaderRules.h"

#include <cctype>
#include <climits>
#include <cstdlib>

#include "ZarnReaderAPI.h"

namespace zarn::demo {

int ParseDecimal(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

std::optional<int> ParsePower(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t digits = 0;
    long value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 4) {
        value = value * 10 + (text[i] - '0');
        ++i;
        ++digits;
    }
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (digits == 0 || i != text.size()) return std::nullopt;
    if (value < kMinPowerDbm || value > kMaxPowerDbm) return std::nullopt;
    return static_cast<int>(value);
}

uint32_t AntennasPresent(const int32_t powers[kAntennas]) {
    uint32_t mask = 0;
    for (int i = 0; i < kAntennas; ++i)
        if (powers[i] != -1) mask |= 1u << i;
    return mask;
}

uint32_t AntennaMask(const bool ticked[kAntennas]) {
    uint32_t mask = 0;
    for (int i = 0; i < kAntennas; ++i)
        if (ticked[i]) mask |= 1u << i;
    return mask == 0 ? 1u : mask;
}

std::optional<uint32_t> ParseAntennaList(const std::string& text, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<uint32_t> {
        if (error) *error = "bad antenna list \"" + text + "\": " + why;
        return std::nullopt;
    };
    uint32_t mask = 0;
    size_t pos = 0;
    if (text.empty()) return fail("empty (give antennas 1-24, e.g. 1,2,5-8)");
    while (pos <= text.size()) {
        const size_t comma = std::min(text.find(',', pos), text.size());
        const std::string item = text.substr(pos, comma - pos);
        const size_t dash = item.find('-');
        auto number = [](const std::string& s, int* out) {
            if (s.empty() || s.size() > 3) return false;
            for (char c : s)
                if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            *out = std::atoi(s.c_str());
            return true;
        };
        int first = 0, last = 0;
        const bool ok = dash == std::string::npos ? number(item, &first) && (last = first, true)
                                                  : number(item.substr(0, dash), &first) &&
                                                        number(item.substr(dash + 1), &last);
        if (!ok) return fail("\"" + item + "\" is not an antenna or a range (e.g. 1,2,5-8)");
        if (first < 1 || last > kAntennas || first > last)
            return fail("\"" + item + "\" is outside antennas 1-24");
        for (int a = first; a <= last; ++a) mask |= 1u << (a - 1);
        pos = comma + 1;
    }
    return mask;
}

std::optional<ReadRequest> BuildCustomRead(const CustomReadChoice& c) {
    if (!c.readTid && !c.readUser && !c.readPwd && !c.matchRead) return std::nullopt;
    ReadRequest r;
    // The read type that adds the ticked banks to the EPC (none: EPC only,
    // with the match filter).
    if (c.readTid && c.readUser && c.readPwd)
        r.readType = ZR_READ_EPC_TID_USER_RESERVED;
    else if (c.readUser && c.readPwd)
        r.readType = ZR_READ_EPC_USER_RESERVED;
    else if (c.readTid && c.readPwd)
        r.readType = ZR_READ_EPC_TID_RESERVED;
    else if (c.readTid && c.readUser)
        r.readType = ZR_READ_EPC_TID_USER;
    else if (c.readPwd)
        r.readType = ZR_READ_EPC_RESERVED;
    else if (c.readUser)
        r.readType = ZR_READ_EPC_USER;
    else if (c.readTid)
        r.readType = ZR_READ_EPC_TID;
    else
        r.readType = ZR_READ_EPC;
    // "Auto" leaves the TID length unset (-1) so the reader sizes the TID
    // itself; "Fixed" sends the typed length.
    if (c.readTid) r.lengths[ZR_INDEX_TID] = c.readMode == 0 ? -1 : c.tidLength;
    if (c.readUser) {
        r.starts[ZR_INDEX_USER] = c.userStart;
        r.lengths[ZR_INDEX_USER] = c.userLength;
    }
    if (c.readPwd) {
        r.starts[ZR_INDEX_RESERVED] = c.pwdStart;
        r.lengths[ZR_INDEX_RESERVED] = c.pwdLength;
    }
    if (c.matchRead && !c.matchContent.empty()) {
        // The read call's match text: AREA,START BIT,BIT COUNT,HEX (whole bytes).
        std::string content = c.matchContent;
        if (content.size() % 2 != 0) content += '0';
        r.matchText = std::to_string(c.matchType) + "," + std::to_string(c.matchStart) + "," +
                      std::to_string(4 * content.size()) + "," + content;
    }
    return r;
}

}  // namespace zarn::demo
