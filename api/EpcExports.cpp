// The EPC codec's exports: thin wrappers over zarn::epc that check their
// arguments, copy into the caller's buffers and let no exception cross.
#include <cstring>
#include <string>

#include "ZarnReaderAPI.h"
#include "epc/Codec.h"

namespace {

template <typename Body>
int32_t Guarded(Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return ZR_EPC_ERR_INPUT;
    }
}

// Copies `text` with its terminator; false (nothing written) when it does
// not fit.
bool CopyText(const std::string& text, char* out, size_t size) {
    if (text.size() + 1 > size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// Copies as much as fits, always terminated: for messages.
void CopyCut(const std::string& text, char* out, int32_t size) {
    if (out == nullptr || size <= 0) return;
    size_t n = text.size() < size_t(size) ? text.size() : size_t(size) - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

bool ValidPc(int32_t pcWord) { return pcWord >= -1 && pcWord <= 0xFFFF; }

void AppendJsonString(std::string& out, const std::string& text) {
    if (text.empty()) {
        out += "null";
        return;
    }
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += char(c);
        }
    }
    out += '"';
}

std::string ToJson(const zarn::epc::Decoded& d) {
    std::string json = "{\"scheme\":";
    AppendJsonString(json, d.scheme);
    json += ",\"filter\":";
    json += d.filter >= 0 ? std::to_string(d.filter) : "null";
    const std::pair<const char*, const std::string*> texts[] = {
        {"tagUri", &d.tagUri},
        {"pureIdentityUri", &d.pureIdentityUri},
        {"elementString", &d.elementString},
        {"rawUri", &d.rawUri}};
    for (const auto& [key, value] : texts) {
        json += ",\"";
        json += key;
        json += "\":";
        AppendJsonString(json, *value);
    }
    json += ",\"bits\":";
    json += std::to_string(d.bits);
    json += ",\"fields\":{";
    for (size_t i = 0; i < d.fields.size(); ++i) {
        if (i > 0) json += ',';
        AppendJsonString(json, d.fields[i].first);
        json += ':';
        // An empty part (the location reference of a 12-digit prefix) is "".
        if (d.fields[i].second.empty()) {
            json += "\"\"";
        } else {
            AppendJsonString(json, d.fields[i].second);
        }
    }
    json += "},\"reason\":";
    AppendJsonString(json, d.reason);
    json += '}';
    return json;
}

}  // namespace

extern "C" {

ZR_API int32_t ZR_CALL ZRDecodeEPC(const char* epcHex, int32_t pcWord, ZR_EPC_INFO* info) {
    return Guarded([&]() -> int32_t {
        if (epcHex == nullptr || info == nullptr || !ValidPc(pcWord)) return ZR_EPC_ERR_INPUT;
        zarn::epc::Decoded d;
        if (!zarn::epc::Decode(epcHex, d, pcWord)) return ZR_EPC_ERR_INPUT;
        ZR_EPC_INFO result{};
        result.filter = d.filter;
        result.bits = int32_t(d.bits);
        // The fields are sized for the longest form the codec writes.
        bool fits = CopyText(d.scheme, result.scheme, sizeof result.scheme) &&
                    CopyText(d.tagUri, result.tagUri, sizeof result.tagUri) &&
                    CopyText(d.pureIdentityUri, result.pureIdentityUri,
                             sizeof result.pureIdentityUri) &&
                    CopyText(d.elementString, result.elementString, sizeof result.elementString) &&
                    CopyText(d.rawUri, result.rawUri, sizeof result.rawUri);
        if (!fits) return ZR_EPC_ERR_BUFFER;
        CopyCut(d.reason, result.reason, int32_t(sizeof result.reason));
        *info = result;
        return ZR_OK;
    });
}

ZR_API int32_t ZR_CALL ZRDecodeEPCJson(const char* epcHex, int32_t pcWord, char* json,
                                       int32_t jsonSize) {
    return Guarded([&]() -> int32_t {
        if (epcHex == nullptr || json == nullptr || !ValidPc(pcWord)) return ZR_EPC_ERR_INPUT;
        zarn::epc::Decoded d;
        if (!zarn::epc::Decode(epcHex, d, pcWord)) return ZR_EPC_ERR_INPUT;
        if (jsonSize <= 0 || !CopyText(ToJson(d), json, size_t(jsonSize))) {
            return ZR_EPC_ERR_BUFFER;
        }
        return ZR_OK;
    });
}

ZR_API int32_t ZR_CALL ZREncodeEPC(const char* input, int32_t filter, const char* scheme,
                                   int32_t companyPrefixLength, char* hex, int32_t hexSize,
                                   uint16_t* pcLengthBits, char* message, int32_t messageSize) {
    return Guarded([&]() -> int32_t {
        if (input == nullptr || hex == nullptr || filter < -1) return ZR_EPC_ERR_INPUT;
        zarn::epc::EncodeOptions options;
        options.filter = filter;
        options.scheme = scheme != nullptr ? scheme : "";
        options.companyPrefixLength = companyPrefixLength;
        zarn::epc::Encoded e;
        std::string error;
        if (!zarn::epc::Encode(input, options, e, error)) {
            CopyCut(error, message, messageSize);
            return ZR_EPC_ERR_REFUSED;
        }
        if (hexSize <= 0 || !CopyText(e.hex, hex, size_t(hexSize))) return ZR_EPC_ERR_BUFFER;
        if (pcLengthBits != nullptr) *pcLengthBits = e.pcBits;
        CopyCut(e.scheme, message, messageSize);
        return ZR_OK;
    });
}

}  // extern "C"
