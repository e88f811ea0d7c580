// What a reader's reports must be to be published: an RSSI floor, EPC
// patterns to include and exclude, and GS1 identities (GTINs, company
// prefixes) for readers whose EPCs are decoded. Every key that is set must
// let a report pass; within one list, one entry is enough.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gateway/EpcNames.h"

namespace zarn::gateway {

// One EPC pattern: a hex prefix, or `bits` bits from bit `startBit` of the
// EPC (0: its first bit, as the inventory's match of the EPC area counts)
// equal to the first `bits` bits of `data`.
struct EpcPattern {
    std::string prefix;  // upper-case hex; empty for a bit pattern
    unsigned startBit = 0;
    unsigned bits = 0;
    std::vector<uint8_t> data;

    // Parsed from the configuration: "E280" (a prefix), or
    // "START:BITS:HEX" (a bit pattern). Throws BadValue.
    static EpcPattern Parse(const std::string& text, const std::string& what);
    bool Matches(const std::string& epcHex) const;
    std::string Text() const;  // as Parse takes it
};

struct FilterConfig {
    int rssiMin = 0;
    std::vector<EpcPattern> include, exclude;
    std::vector<std::string> gtins;            // 14 digits each
    std::vector<std::string> companyPrefixes;  // 6 to 12 digits each

    // Whether the GS1 identities take part (the EPC must then be decoded).
    bool NeedsNames() const { return !gtins.empty() || !companyPrefixes.empty(); }
};

// `names` is needed (not null) when config.NeedsNames(); without it a
// report cannot match a GTIN or company prefix.
bool Passes(const FilterConfig& config, const std::string& epcHex, int rssi, const EpcNames* names);

// A GTIN as the configuration gives it (8, 12, 13 or 14 digits with a
// correct check digit), as 14 digits. Throws BadValue.
std::string CheckGtin(const std::string& text, const std::string& what);
// A GS1 company prefix: 6 to 12 digits. Throws BadValue.
std::string CheckCompanyPrefix(const std::string& text, const std::string& what);

}  // namespace zarn::gateway
