// What a tag's EPC names in GS1 terms, for readers with `decode = true`:
// the pure-identity URI and the GS1 element string, through the library's
// EPC codec. A non-GS1 EPC has neither; a "+" scheme has an element string
// but no URI.
#pragma once

#include <string>
#include <string_view>

namespace zarn::gateway {

struct EpcNames {
    bool decoded = false;  // the record was decoded (the fields are then published, null if empty)
    std::string uri;       // urn:epc:id:...; "" when there is none
    std::string gs1;       // (01)...(21)...; "" when there is none
};

// `pcHex`: the report's PC word (4 hex digits), or "" when unknown; its
// length field and toggle bit tell how much of the EPC is the identifier
// and whether it is a GS1 one at all.
EpcNames NamesOf(const std::string& epcHex, const std::string& pcHex);

// The GTIN (14 digits) an element string names: of an SGTIN or DSGTIN
// (01), or the item of an ITIP (8006); empty when it names none.
std::string_view GtinOf(std::string_view gs1);
// Whether the GS1 company prefix of the element string's key begins with
// `prefix` (company prefixes are allotted so that none begins another).
bool HasCompanyPrefix(std::string_view gs1, std::string_view prefix);

}  // namespace zarn::gateway
