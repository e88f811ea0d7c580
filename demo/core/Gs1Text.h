// What a tag is, not only its hex: the name the list shows beside a GS1
// EPC, and the rule by which the write dialog turns a GS1 URI or element
// string into the hex the EPC bank gets. Both go through the library's EPC
// codec calls, so both shells (Qt and Win32) show and refuse alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarn::demo {

// The pure-identity URI of an EPC (urn:epc:id:...); for the AI-based "+"
// schemes, which have no URI, the GS1 element string; "" for anything that
// is not a GS1 EPC (unprogrammed, another numbering, not hex). `pcHex` is
// the tag's PC word as 4 hex digits, or "" when not known: it sizes the EPC
// and marks a non-GS1 numbering.
std::string Gs1Name(const std::string& epcHex, const std::string& pcHex = {});

// The choices an element string or a pure-identity URI needs besides its
// text (a tag URI carries them all).
struct Gs1Choices {
    int filter = -1;               // -1: the tag URI's own, else 0
    std::string scheme;            // "": the smallest scheme that holds the values
    int companyPrefixLength = -1;  // -1: not given (an element string needs it
                                   // unless the scheme is a "+" one)
};

// The schemes the codec encodes, in the order a list offers them.
const std::vector<std::string>& EncodableSchemes();

// True when `text` is meant as a GS1 URI (urn:..., either case) or an element
// string ("(01)..."), rather than hex digits.
bool IsGs1Input(const std::string& text);

// What the write dialog hands to the library for the text typed.
struct WriteData {
    bool ok = false;
    bool encoded = false;  // the text was a GS1 URI or element string
    std::string hex;       // the data to write: the typed text, or the encoded EPC
    std::string scheme;    // encoded: the scheme used, "SGTIN-96"
    unsigned words = 0;    // encoded: 16-bit words of the EPC
    uint16_t pcBits = 0;   // encoded: the PC word's length field in place
    std::string error;     // !ok: why nothing may be written
};

// Hex text is passed on exactly as typed (the library checks it, as before
// GS1 input existed). A GS1 URI or element string is encoded for the EPC
// bank; for the user bank, or when the codec refuses it, `ok` is false and
// `error` says why.
WriteData PrepareWriteData(const std::string& text, bool epcBank, const Gs1Choices& choices);

// The line the dialog shows under the data before the write: for encoded
// data "EPC 3074...A85 (SGTIN-96, 6 words, PC length bits 3000)", for a
// refusal the reason, for hex "".
std::string WriteDataPreview(const WriteData& data);

}  // namespace zarn::demo
