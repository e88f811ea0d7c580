#include "gateway/EpcNames.h"

#include <cstdlib>

#include "ZarnReaderAPI.h"

namespace zarn::gateway {
namespace {

// The first application identifier of an element string and what follows
// it; false when the text does not start with one.
bool KeyOf(std::string_view gs1, std::string_view& ai, std::string_view& value) {
    if (gs1.size() < 4 || gs1[0] != '(') return false;
    size_t close = gs1.find(')');
    if (close == std::string_view::npos || close < 3) return false;
    ai = gs1.substr(1, close - 1);
    value = gs1.substr(close + 1);
    return true;
}

// Where the company prefix begins in the value of a key that holds one
// (after the indicator or extension digit, or GRAI's leading zero); -1 for
// other keys.
int CompanyPrefixAt(std::string_view ai) {
    if (ai == "00" || ai == "01" || ai == "8006" || ai == "8003") return 1;
    if (ai == "414" || ai == "8004" || ai == "8017" || ai == "8018" || ai == "253" || ai == "255" ||
        ai == "8010")
        return 0;
    return -1;
}

}  // namespace

EpcNames NamesOf(const std::string& epcHex, const std::string& pcHex) {
    EpcNames names;
    names.decoded = true;
    int32_t pc = -1;
    if (pcHex.size() == 4) {
        char* end = nullptr;
        long value = std::strtol(pcHex.c_str(), &end, 16);
        if (*end == '\0') pc = static_cast<int32_t>(value);
    }
    ZR_EPC_INFO info;
    // A PC word whose length does not fit the EPC reported: the EPC whole.
    if (ZRDecodeEPC(epcHex.c_str(), pc, &info) != ZR_OK &&
        (pc < 0 || ZRDecodeEPC(epcHex.c_str(), -1, &info) != ZR_OK))
        return names;
    names.uri = info.pureIdentityUri;
    names.gs1 = info.elementString;
    return names;
}

std::string_view GtinOf(std::string_view gs1) {
    std::string_view ai, value;
    if (!KeyOf(gs1, ai, value) || (ai != "01" && ai != "8006") || value.size() < 14) return {};
    return value.substr(0, 14);
}

bool HasCompanyPrefix(std::string_view gs1, std::string_view prefix) {
    std::string_view ai, value;
    if (prefix.empty() || !KeyOf(gs1, ai, value)) return false;
    int at = CompanyPrefixAt(ai);
    if (at < 0 || value.size() < static_cast<size_t>(at) + prefix.size()) return false;
    return value.substr(static_cast<size_t>(at), prefix.size()) == prefix;
}

}  // namespace zarn::gateway
