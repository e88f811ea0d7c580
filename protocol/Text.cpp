#include "protocol/Text.h"

namespace zarn {

long long ReadDecimal(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    unsigned long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<unsigned>(*p - '0');
    if (negative) value = 0 - value;
    return static_cast<long long>(value);
}

bool SplitAtColon(const std::string& text, std::string* first, std::string* second) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return false;
    *first = text.substr(0, colon);
    *second = text.substr(colon + 1);
    return true;
}

}  // namespace zarn
