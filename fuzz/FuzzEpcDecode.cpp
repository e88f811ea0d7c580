// The EPC codec on arbitrary input: decode of any bits, and encode of any
// text.
//
// Input: one mode byte, then bytes. Mode even: the bytes are an EPC bank
// (as hex text), the mode's upper bits pick whether a PC word is given.
// Checked: every decode gives a raw URI; a GS1 EPC has a scheme and a
// filter, and no reason; re-encoding its tag URI (or, for a "+" scheme, its
// element string) and decoding that gives the same URIs and element
// string. Mode odd: the bytes are text for Encode; whatever it accepts must
// decode to a GS1 EPC of the scheme it named.
#include "epc/Codec.h"
#include "fuzz/FuzzCommon.h"

namespace {

using namespace zarn::fuzz;

constexpr char kTarget[] = "fuzz_epc_decode";

std::string ToHex(const Bytes& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t b : bytes) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

bool Undecoded(const zarn::epc::Decoded& d) {
    for (const auto& field : d.fields) {
        if (field.first == "aidcData" || field.first == "digitalLinkHost") return true;
    }
    return false;
}

void CheckDecode(const std::string& hex, int pc) {
    zarn::epc::Decoded d;
    if (!zarn::epc::Decode(hex, d, pc)) {
        if (d.reason.empty()) Fail(kTarget, "refused without a reason");
        return;
    }
    if (d.rawUri.rfind("urn:epc:raw:", 0) != 0) Fail(kTarget, "no raw URI");
    if (!d.IsGs1()) {
        if (d.reason.empty() || !d.tagUri.empty()) Fail(kTarget, "not GS1 but no reason");
        return;
    }
    if (!d.reason.empty()) Fail(kTarget, "decoded with a reason");
    zarn::epc::EncodeOptions options;
    options.scheme = d.scheme;
    options.filter = d.filter;
    std::string input = d.tagUri;
    if (input.empty()) {
        if (Undecoded(d)) return;  // "++" and further AIDC data are not re-encoded
        input = d.elementString;
    }
    zarn::epc::Encoded e;
    std::string error;
    if (!zarn::epc::Encode(input, options, e, error)) Fail(kTarget, "re-encode refused: " + error);
    zarn::epc::Decoded again;
    if (!zarn::epc::Decode(e.hex, again) || again.tagUri != d.tagUri ||
        again.elementString != d.elementString || again.scheme != d.scheme) {
        Fail(kTarget, "round trip of " + input);
    }
}

void CheckEncode(const std::string& text, uint8_t selector) {
    static const char* const kSchemes[] = {"", "SGTIN-198", "SGTIN+", "GIAI+", "CPI+", "DSGTIN+"};
    zarn::epc::EncodeOptions options;
    options.scheme = kSchemes[selector % 6];
    options.filter = int(selector / 6 % 9) - 1;
    options.companyPrefixLength = int(selector / 54 % 3) + 6;
    zarn::epc::Encoded e;
    std::string error;
    if (!zarn::epc::Encode(text, options, e, error)) {
        if (error.empty()) Fail(kTarget, "refused without a reason");
        return;
    }
    zarn::epc::Decoded d;
    if (!zarn::epc::Decode(e.hex, d) || d.scheme != e.scheme) {
        Fail(kTarget, "encoded " + text + " does not decode: " + d.reason);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const uint8_t mode = in.Byte();
    if (mode % 2 == 0) {
        const uint8_t pcHigh = in.Byte();
        const Bytes bank = in.Take(64);
        const std::string hex = ToHex(bank);
        CheckDecode(hex, -1);
        // A PC word whose length matches or falls short of the bank.
        CheckDecode(hex, int(pcHigh) << 8 | (mode >> 1));
        return 0;
    }
    const uint8_t selector = in.Byte();
    const Bytes rest = in.Rest();
    CheckEncode(std::string(rest.begin(), rest.end()), selector);
    return 0;
}
