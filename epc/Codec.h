// The EPC codec: an EPC bank's identifier to the names people use for it
// (scheme, filter, pure-identity URI, tag URI, GS1 element string, raw URI)
// and back. Nothing here knows about readers; the library core does not
// depend on it, and the programs reach it through the C exports or by
// linking zarn_epc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::epc {

// What one EPC is. A tag that is not a GS1 EPC (unprogrammed, an ISO
// numbering, a malformed identifier) is a normal answer: `scheme` is empty,
// `reason` says why, and `rawUri` is set as for every tag.
struct Decoded {
    std::string scheme;           // as the standard names it: "SGTIN-96", "SSCC+"
    int filter = -1;              // -1 where the scheme has none (GID-96)
    unsigned bits = 0;            // bits the identifier occupies
    std::string tagUri;           // urn:epc:tag:…, empty for the "+" schemes
    std::string pureIdentityUri;  // urn:epc:id:…, empty for the "+" schemes
    std::string elementString;    // (01)…(21)…, empty where the scheme has none
    std::string rawUri;           // urn:epc:raw:<bits>.x<HEX>
    std::string reason;           // why `scheme` is empty
    // The identifier's parts by name ("companyPrefix", "serial", "gtin", …),
    // in the order the standard lists them.
    std::vector<std::pair<std::string, std::string>> fields;

    bool IsGs1() const { return !scheme.empty(); }
};

// Decodes the hex text of an EPC bank's identifier (the bits after the PC
// word). `pcWord` >= 0 gives the PC word: its length field says how many
// 16-bit words belong to the identifier, and its toggle bit marks a non-GS1
// numbering. Returns false only when `hex` is not hex text (or longer than
// an EPC bank holds); `out.reason` then says so and `out` holds no URI.
bool Decode(std::string_view hex, Decoded& out, int pcWord = -1);

struct EncodeOptions {
    int filter = -1;               // -1: the tag URI's, else 0
    std::string scheme;            // "SGTIN-96", "SGTIN-198", "SGTIN+"; empty: smallest that fits
    int companyPrefixLength = -1;  // needed for an element string to a URI-based scheme
};

struct Encoded {
    std::string scheme;
    std::string hex;      // upper case, zero-padded to whole 16-bit words
    unsigned bits = 0;    // bits of the identifier before padding
    uint16_t pcBits = 0;  // the PC word's length field in place (words << 11)
};

// Encodes a tag URI (urn:epc:tag:…), a pure-identity URI (urn:epc:id:…) or
// a GS1 element string ("(01)…(21)…"). Returns false with `error` set when
// the input breaks a rule of the standard.
bool Encode(std::string_view input, const EncodeOptions& options, Encoded& out, std::string& error);

}  // namespace zarn::epc
