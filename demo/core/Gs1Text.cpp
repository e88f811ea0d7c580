#include "demo/core/Gs1Text.h"

#include <cctype>
#include <cstdio>

#include "ZarnReaderAPI.h"

namespace zarn::demo {

namespace {

std::string Trimmed(const std::string& text) {
    const char* space = " \t\r\n";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The PC word from its 4 hex digits, or -1 (not known).
int32_t PcWord(const std::string& pcHex) {
    if (pcHex.size() != 4) return -1;
    int32_t value = 0;
    for (char c : pcHex) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return -1;
        value = value * 16 + (std::isdigit(static_cast<unsigned char>(c))
                                  ? c - '0'
                                  : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    return value;
}

}  // namespace

std::string Gs1Name(const std::string& epcHex, const std::string& pcHex) {
    if (epcHex.empty()) return {};
    ZR_EPC_INFO info;
    if (ZRDecodeEPC(epcHex.c_str(), PcWord(pcHex), &info) != ZR_OK || info.scheme[0] == '\0')
        return {};
    // The "+" schemes have no URI; their element string names them.
    return info.pureIdentityUri[0] != '\0' ? info.pureIdentityUri : info.elementString;
}

const std::vector<std::string>& EncodableSchemes() {
    static const std::vector<std::string> schemes = {
        "SGTIN-96", "SGTIN-198", "SSCC-96", "SGLN-96",  "SGLN-195", "GRAI-96",  "GRAI-170",
        "GIAI-96",  "GIAI-202",  "GSRN-96", "GSRNP-96", "GDTI-96",  "GDTI-113", "GDTI-174",
        "CPI-96",   "CPI-var",   "SGCN-96", "ITIP-110", "ITIP-212", "GID-96",   "USDOD-96",
        "ADI-var",  "SGTIN+",    "DSGTIN+", "SSCC+",    "SGLN+",    "GRAI+",    "GIAI+",
        "GSRN+",    "GSRNP+",    "GDTI+",   "SGCN+",    "ITIP+",    "CPI+"};
    return schemes;
}

bool IsGs1Input(const std::string& text) {
    const std::string t = Trimmed(text);
    if (!t.empty() && t[0] == '(') return true;
    if (t.size() < 4) return false;
    std::string head = t.substr(0, 4);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head == "urn:";
}

WriteData PrepareWriteData(const std::string& text, bool epcBank, const Gs1Choices& choices) {
    WriteData data;
    if (!IsGs1Input(text)) {
        // Hex goes to the library as typed: it pads and checks it itself.
        data.ok = true;
        data.hex = text;
        return data;
    }
    if (!epcBank) {
        data.error = "a GS1 URI or element string is written to the EPC bank only";
        return data;
    }
    char hex[ZR_EPC_HEX_SIZE] = {};
    char message[ZR_EPC_MESSAGE_SIZE] = {};
    uint16_t pcBits = 0;
    const int32_t result =
        ZREncodeEPC(Trimmed(text).c_str(), choices.filter,
                    choices.scheme.empty() ? nullptr : choices.scheme.c_str(),
                    choices.companyPrefixLength, hex, sizeof hex, &pcBits, message, sizeof message);
    if (result == ZR_EPC_ERR_REFUSED) {
        data.error = message;
        return data;
    }
    if (result != ZR_OK) {
        data.error = "the EPC codec refused the input (result " + std::to_string(result) + ")";
        return data;
    }
    data.ok = true;
    data.encoded = true;
    data.hex = hex;
    data.scheme = message;
    data.pcBits = pcBits;
    data.words = pcBits >> 11;
    return data;
}

std::string WriteDataPreview(const WriteData& data) {
    if (!data.ok) return data.error;
    if (!data.encoded) return {};
    char pc[8];
    std::snprintf(pc, sizeof pc, "%04X", static_cast<unsigned>(data.pcBits));
    return "EPC " + data.hex + " (" + data.scheme + ", " + std::to_string(data.words) +
           (data.words == 1 ? " word" : " words") + ", PC length bits " + pc + ")";
}

}  // namespace zarn::demo
