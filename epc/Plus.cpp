#include "epc/Plus.h"

#include <array>

#include "epc/Text.h"

namespace zarn::epc {

namespace {

struct PlusLayout {
    uint8_t header;
    const char* name;
    const char* key;     // the AI of the identifier
    const char* second;  // its companion (serial, extension), or null
    bool dated;          // a prioritised date before the identifier
    bool host;           // a Digital Link host name follows the identifier
};

constexpr PlusLayout kPlus[] = {
    {0xF7, "SGTIN+", "01", "21", false, false},     {0xFB, "DSGTIN+", "01", "21", true, false},
    {0xF9, "SSCC+", "00", nullptr, false, false},   {0xF2, "SGLN+", "414", "254", false, false},
    {0xF1, "GRAI+", "8003", nullptr, false, false}, {0xFA, "GIAI+", "8004", nullptr, false, false},
    {0xF4, "GSRN+", "8018", nullptr, false, false}, {0xF5, "GSRNP+", "8017", nullptr, false, false},
    {0xF6, "GDTI+", "253", nullptr, false, false},  {0xF8, "SGCN+", "255", nullptr, false, false},
    {0xF3, "ITIP+", "8006", "21", false, false},    {0xF0, "CPI+", "8010", "8011", false, false},
    {0xFD, "SGTIN++", "01", "21", false, true},     {0xFC, "DSGTIN++", "01", "21", true, true},
    {0xEF, "SSCC++", "00", nullptr, false, true},   {0xE9, "SGLN++", "414", "254", false, true},
    {0xEB, "GRAI++", "8003", nullptr, false, true}, {0xEE, "GIAI++", "8004", nullptr, false, true},
    {0xE7, "GSRN++", "8018", nullptr, false, true}, {0xE8, "GSRNP++", "8017", nullptr, false, true},
    {0xEA, "GDTI++", "253", nullptr, false, true},  {0xEC, "SGCN++", "255", nullptr, false, true},
    {0xED, "ITIP++", "8006", "21", false, true},    {0xE6, "CPI++", "8010", "8011", false, true},
};

// The date a DSGTIN carries, by its 4-bit type.
constexpr const char* kDateAis[] = {"11", "13", "15", "16", "17"};

const PlusLayout* ByHeader(uint8_t header) {
    for (const PlusLayout& L : kPlus) {
        if (L.header == header) return &L;
    }
    return nullptr;
}

const PlusLayout* ByName(std::string_view name) {
    for (const PlusLayout& L : kPlus) {
        if (SameNameIgnoringCase(L.name, name)) return &L;
    }
    return nullptr;
}

// Bits of an integer of `digits` decimal digits: the least b with 2^b > 10^digits.
unsigned IntegerBits(unsigned digits) {
    return digits == 0 ? 0 : unsigned(double(digits) * 3.3219280948873623) + 1;
}

// Reads `bits` bits as an integer and writes it zero-padded to `digits`;
// false when the value has more digits than that.
bool ReadDecimal(BitReader& r, unsigned bits, unsigned digits, std::string& out) {
    std::array<uint8_t, 48> dec{};  // little-endian decimal digits
    for (unsigned i = 0; i < bits; ++i) {
        unsigned carry = unsigned(r.Read(1));
        for (uint8_t& d : dec) {
            unsigned v = d * 2u + carry;
            d = uint8_t(v % 10);
            carry = v / 10;
        }
    }
    for (unsigned k = digits; k < dec.size(); ++k) {
        if (dec[k] != 0) return false;
    }
    for (unsigned k = digits; k-- > 0;) out += char('0' + dec[k]);
    return true;
}

void WriteDecimal(BitWriter& w, std::string_view digits, unsigned bits) {
    std::array<uint32_t, 4> limbs{};  // little-endian 32-bit limbs
    for (char c : digits) {
        uint64_t carry = uint64_t(c - '0');
        for (uint32_t& limb : limbs) {
            uint64_t v = uint64_t(limb) * 10 + carry;
            limb = uint32_t(v);
            carry = v >> 32;
        }
    }
    for (unsigned b = bits; b-- > 0;) w.Write(b < 128 ? (limbs[b / 32] >> (b % 32)) & 1 : 0, 1);
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int Base64Value(char c) {
    for (int i = 0; i < 64; ++i) {
        if (kBase64[i] == c) return i;
    }
    return -1;
}

bool IsUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}
bool IsLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// A variable-length alphanumeric value: a 3-bit encoding indicator, the
// length in characters, then the characters in the indicated encoding.
bool ReadVla(BitReader& r, unsigned lengthBits, unsigned maxChars, std::string& out,
             std::string& reason) {
    if (!r.Has(3 + lengthBits)) return Fail(reason, "too short for its value");
    unsigned encoding = unsigned(r.Read(3));
    unsigned length = unsigned(r.Read(lengthBits));
    if (length > maxChars) {
        return Fail(reason, "value of " + std::to_string(length) + " characters (at most " +
                                std::to_string(maxChars) + ")");
    }
    static const unsigned kCharBits[] = {0, 4, 4, 6, 7};
    if (encoding > 4) {
        return Fail(reason, encoding == 5
                                ? "URN Code 40 values are not supported"
                                : "reserved encoding indicator " + std::to_string(encoding));
    }
    unsigned bits = encoding == 0 ? IntegerBits(length) : kCharBits[encoding] * length;
    if (!r.Has(bits)) return Fail(reason, "too short for its value");
    if (encoding == 0) {
        if (!ReadDecimal(r, bits, length, out)) {
            return Fail(reason, "integer wider than its length");
        }
        return true;
    }
    for (unsigned i = 0; i < length; ++i) {
        unsigned v = unsigned(r.Read(kCharBits[encoding]));
        char c;
        switch (encoding) {
            case 1: c = char(v < 10 ? '0' + v : 'A' + v - 10); break;
            case 2: c = char(v < 10 ? '0' + v : 'a' + v - 10); break;
            case 3: c = kBase64[v]; break;
            default: c = char(v); break;  // the AI's own rules are checked after
        }
        out += c;
    }
    return true;
}

// The smallest of the encodings that hold every character; on a tie the
// lower indicator.
void WriteVla(BitWriter& w, std::string_view value, unsigned lengthBits) {
    bool digits = true, upper = true, lower = true, base64 = true;
    for (char c : value) {
        digits = digits && c >= '0' && c <= '9';
        upper = upper && IsUpperHex(c);
        lower = lower && IsLowerHex(c);
        base64 = base64 && Base64Value(c) >= 0;
    }
    unsigned n = unsigned(value.size());
    unsigned best = 4, bestBits = 7 * n;
    auto consider = [&](bool possible, unsigned encoding, unsigned bits) {
        if (possible && bits < bestBits) {
            best = encoding;
            bestBits = bits;
        }
    };
    consider(digits, 0, IntegerBits(n));
    consider(upper, 1, 4 * n);
    consider(lower && !upper, 2, 4 * n);
    consider(base64, 3, 6 * n);
    w.Write(best, 3);
    w.Write(n, lengthBits);
    if (best == 0) {
        WriteDecimal(w, value, bestBits);
        return;
    }
    for (char c : value) {
        switch (best) {
            case 1:
            case 2: w.Write(unsigned(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10), 4); break;
            case 3: w.Write(unsigned(Base64Value(c)), 6); break;
            default: w.Write(static_cast<unsigned char>(c), 7); break;
        }
    }
}

bool ReadFixed(BitReader& r, unsigned digits, std::string& out, std::string& reason) {
    if (!r.Has(4 * digits)) return Fail(reason, "too short for its key");
    for (unsigned i = 0; i < digits; ++i) {
        unsigned v = unsigned(r.Read(4));
        if (v > 9) return Fail(reason, "nibble above 9 in a numeric field");
        out += char('0' + v);
    }
    return true;
}

void WriteFixed(BitWriter& w, std::string_view digits) {
    for (char c : digits) w.Write(unsigned(c - '0'), 4);
}

// A number of up to `maxDigits` digits with a 4-bit length.
bool ReadNumber(BitReader& r, unsigned maxDigits, std::string& out, std::string& reason) {
    if (!r.Has(4)) return Fail(reason, "too short for its value");
    unsigned length = unsigned(r.Read(4));
    if (length > maxDigits) return Fail(reason, "number longer than " + std::to_string(maxDigits));
    unsigned bits = IntegerBits(length);
    if (!r.Has(bits)) return Fail(reason, "too short for its value");
    if (!ReadDecimal(r, bits, length, out)) return Fail(reason, "integer wider than its length");
    return true;
}

void WriteNumber(BitWriter& w, std::string_view digits) {
    w.Write(digits.size(), 4);
    WriteDecimal(w, digits, IntegerBits(unsigned(digits.size())));
}

// Leading digits as nibbles up to a 1110 delimiter, then the rest as a
// variable-length alphanumeric value: how GIAI and CPI keys are carried.
bool ReadDelimited(BitReader& r, std::string& out, std::string& reason) {
    for (;;) {
        if (!r.Has(4)) return Fail(reason, "numeric part not delimited");
        unsigned v = unsigned(r.Read(4));
        if (v == 14) break;
        if (v > 9) return Fail(reason, "nibble above 9 in a numeric field");
        if (out.size() == 30) return Fail(reason, "value longer than 30");
        out += char('0' + v);
    }
    return ReadVla(r, 5, 30 - unsigned(out.size()), out, reason);
}

void WriteDelimited(BitWriter& w, std::string_view value) {
    size_t digits = 0;
    while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
    WriteFixed(w, value.substr(0, digits));
    w.Write(14, 4);
    WriteVla(w, value.substr(digits), 5);
}

bool ReadAi(std::string_view ai, BitReader& r, std::string& value, std::string& reason) {
    value.clear();
    if (ai == "01") return ReadFixed(r, 14, value, reason);
    if (ai == "00" || ai == "8017" || ai == "8018" || ai == "8006") {
        return ReadFixed(r, 18, value, reason);
    }
    if (ai == "414") return ReadFixed(r, 13, value, reason);
    if (ai == "8003") return ReadFixed(r, 14, value, reason) && ReadVla(r, 5, 16, value, reason);
    if (ai == "253") return ReadFixed(r, 13, value, reason) && ReadVla(r, 5, 17, value, reason);
    if (ai == "255") return ReadFixed(r, 13, value, reason) && ReadNumber(r, 12, value, reason);
    if (ai == "8004" || ai == "8010") return ReadDelimited(r, value, reason);
    if (ai == "8011") return ReadNumber(r, 12, value, reason);
    return ReadVla(r, 5, 20, value, reason);  // 21, 254
}

void WriteAi(std::string_view ai, std::string_view value, BitWriter& w) {
    if (ai == "01" || ai == "00" || ai == "8017" || ai == "8018" || ai == "8006" || ai == "414") {
        WriteFixed(w, value);
    } else if (ai == "8003") {
        WriteFixed(w, value.substr(0, 14));
        WriteVla(w, value.substr(14), 5);
    } else if (ai == "253" || ai == "255") {
        WriteFixed(w, value.substr(0, 13));
        if (ai == "253") {
            WriteVla(w, value.substr(13), 5);
        } else {
            WriteNumber(w, value.substr(13));
        }
    } else if (ai == "8004" || ai == "8010") {
        WriteDelimited(w, value);
    } else if (ai == "8011") {
        WriteNumber(w, value);
    } else {
        WriteVla(w, value, 5);
    }
}

const char* FieldName(std::string_view ai) {
    static const std::pair<const char*, const char*> kNames[] = {
        {"00", "sscc"},          {"01", "gtin"},           {"21", "serial"},
        {"414", "gln"},          {"254", "extension"},     {"8003", "grai"},
        {"8004", "giai"},        {"8017", "gsrnp"},        {"8018", "gsrn"},
        {"253", "gdti"},         {"255", "gcn"},           {"8006", "itip"},
        {"8010", "cpid"},        {"8011", "cpidSerial"},   {"11", "productionDate"},
        {"13", "packagingDate"}, {"15", "bestBeforeDate"}, {"16", "sellByDate"},
        {"17", "expirationDate"}};
    for (const auto& [code, name] : kNames) {
        if (ai == code) return name;
    }
    return "value";
}

}  // namespace

bool IsPlusHeader(uint8_t header) {
    return ByHeader(header) != nullptr;
}

bool IsPlusScheme(std::string_view scheme) {
    return ByName(scheme) != nullptr;
}

void DecodePlus(uint8_t header, BitReader& r, Decoded& out) {
    const PlusLayout& L = *ByHeader(header);
    std::string& reason = out.reason;
    if (!r.Has(4)) {
        reason = std::string("too short for ") + L.name;
        return;
    }
    bool aidcData = r.Read(1) != 0;
    int filter = int(r.Read(3));
    Elements elements;
    Element date;
    if (L.dated) {
        if (!r.Has(20)) {
            reason = std::string("too short for ") + L.name;
            return;
        }
        unsigned type = unsigned(r.Read(4));
        unsigned value = unsigned(r.Read(16));
        if (type >= sizeof kDateAis / sizeof kDateAis[0]) {
            reason = "date type " + std::to_string(type) + " is not supported";
            return;
        }
        date.ai = kDateAis[type];
        AppendPadded(date.value, value >> 9, 2);
        AppendPadded(date.value, (value >> 5) & 15, 2);
        AppendPadded(date.value, value & 31, 2);
    }
    for (const char* ai : {L.key, L.second}) {
        if (ai == nullptr) continue;
        Element e;
        e.ai = ai;
        if (!ReadAi(ai, r, e.value, reason)) return;
        elements.push_back(std::move(e));
    }
    if (L.dated) elements.push_back(std::move(date));
    for (const Element& e : elements) {
        if (!CheckElement(e, reason)) return;
    }
    if (!L.host && !aidcData && !r.RestIsZero()) {
        reason = "non-zero bits after the end of the encoding";
        return;
    }
    out.scheme = L.name;
    out.filter = filter;
    out.bits = r.Position();
    AppendElementString(out.elementString, elements);
    for (const Element& e : elements) out.fields.emplace_back(FieldName(e.ai), e.value);
    // Further AIDC data and the host name are left undecoded.
    if (aidcData) out.fields.emplace_back("aidcData", "present");
    if (L.host) out.fields.emplace_back("digitalLinkHost", "present");
}

bool EncodePlus(const Elements& elements, std::string_view scheme, int filter, BitWriter& w,
                std::string& schemeName, std::string& error) {
    const PlusLayout* L = ByName(scheme);
    if (L == nullptr) return Fail(error, "unknown scheme '" + std::string(scheme) + "'");
    if (L->host) return Fail(error, "encoding a Digital Link host name is not supported");
    if (filter < 0 || filter > 7) return Fail(error, "bad filter value");
    const Element* key = FindElement(elements, L->key);
    const Element* second = L->second != nullptr ? FindElement(elements, L->second) : nullptr;
    if (key == nullptr) return Fail(error, std::string(L->name) + " needs (" + L->key + ")");
    if (L->second != nullptr && second == nullptr) {
        return Fail(error, std::string(L->name) + " needs (" + L->second + ")");
    }
    const Element* date = nullptr;
    unsigned dateType = 0;
    for (const Element& e : elements) {
        if (!CheckElement(e, error)) return false;
        if (&e == key || &e == second) continue;
        bool isDate = false;
        for (unsigned t = 0; L->dated && t < sizeof kDateAis / sizeof kDateAis[0]; ++t) {
            if (e.ai == kDateAis[t]) {
                if (date != nullptr) return Fail(error, "a DSGTIN carries one date");
                date = &e;
                dateType = t;
                isDate = true;
            }
        }
        if (!isDate) return Fail(error, "(" + e.ai + ") has no place in " + L->name);
    }
    if (L->dated && date == nullptr)
        return Fail(error, "a DSGTIN needs a date (11, 13, 15, 16, 17)");
    w.Write(L->header, 8);
    w.Write(0, 1);
    w.Write(unsigned(filter), 3);
    if (date != nullptr) {
        const std::string& d = date->value;
        unsigned yy = unsigned((d[0] - '0') * 10 + d[1] - '0');
        unsigned mm = unsigned((d[2] - '0') * 10 + d[3] - '0');
        unsigned dd = unsigned((d[4] - '0') * 10 + d[5] - '0');
        w.Write(dateType, 4);
        w.Write((yy << 9) | (mm << 5) | dd, 16);
    }
    WriteAi(key->ai, key->value, w);
    if (second != nullptr) WriteAi(second->ai, second->value, w);
    schemeName = L->name;
    return true;
}

}  // namespace zarn::epc
