#include "epc/Codec.h"

#include <array>

#include "epc/Bits.h"
#include "epc/Elements.h"
#include "epc/Plus.h"
#include "epc/Text.h"

namespace zarn::epc {

namespace {

enum class Kind : uint8_t {
    Sgtin,
    Sscc,
    Sgln,
    Grai,
    Giai,
    Gsrn,
    Gsrnp,
    Gdti,
    Cpi,
    Sgcn,
    Itip,
    Gid,
    Usdod,
    Adi
};

// What follows the company prefix: a reference of fixed digits, an integer,
// a 7-bit string, or a 6-bit string ended by a zero character.
enum class Ref : uint8_t { None, Digits, Int, Str7, Six };
// What follows the reference: an integer serial, a 7-bit string serial, a
// "numeric string" (the digits behind a leading 1), or reserved zero bits.
enum class Tail : uint8_t { None, Int, Str7, NumStr, Reserved };

// One row of a partition table: company prefix bits and digits, then the
// reference's bits and digits (for strings: its bits and characters).
struct Row {
    uint8_t cpBits, cpDigits, refBits, refDigits;
};
using Rows = std::array<Row, 7>;

constexpr Rows kSgtinRows{{{40, 12, 4, 1},
                           {37, 11, 7, 2},
                           {34, 10, 10, 3},
                           {30, 9, 14, 4},
                           {27, 8, 17, 5},
                           {24, 7, 20, 6},
                           {20, 6, 24, 7}}};
constexpr Rows kSsccRows{{{40, 12, 18, 5},
                          {37, 11, 21, 6},
                          {34, 10, 24, 7},
                          {30, 9, 28, 8},
                          {27, 8, 31, 9},
                          {24, 7, 34, 10},
                          {20, 6, 38, 11}}};
constexpr Rows kSglnRows{{{40, 12, 1, 0},
                          {37, 11, 4, 1},
                          {34, 10, 7, 2},
                          {30, 9, 11, 3},
                          {27, 8, 14, 4},
                          {24, 7, 17, 5},
                          {20, 6, 21, 6}}};
constexpr Rows kGraiRows{{{40, 12, 4, 0},
                          {37, 11, 7, 1},
                          {34, 10, 10, 2},
                          {30, 9, 14, 3},
                          {27, 8, 17, 4},
                          {24, 7, 20, 5},
                          {20, 6, 24, 6}}};
constexpr Rows kGiai96Rows{{{40, 12, 42, 13},
                            {37, 11, 45, 14},
                            {34, 10, 48, 15},
                            {30, 9, 52, 16},
                            {27, 8, 55, 17},
                            {24, 7, 58, 18},
                            {20, 6, 62, 19}}};
constexpr Rows kGiai202Rows{{{40, 12, 148, 18},
                             {37, 11, 151, 19},
                             {34, 10, 154, 20},
                             {30, 9, 158, 21},
                             {27, 8, 161, 22},
                             {24, 7, 164, 23},
                             {20, 6, 168, 24}}};
constexpr Rows kCpi96Rows{{{40, 12, 11, 3},
                           {37, 11, 14, 4},
                           {34, 10, 17, 5},
                           {30, 9, 21, 6},
                           {27, 8, 24, 7},
                           {24, 7, 27, 8},
                           {20, 6, 31, 9}}};
constexpr Rows kCpiVarRows{{{40, 12, 114, 18},
                            {37, 11, 120, 19},
                            {34, 10, 126, 20},
                            {30, 9, 132, 21},
                            {27, 8, 138, 22},
                            {24, 7, 144, 23},
                            {20, 6, 150, 24}}};

struct Layout {
    uint8_t header;
    const char* name;     // "SGTIN-96"
    const char* tagName;  // "sgtin-96"
    Kind kind;
    const Rows* rows;
    Ref ref;
    Tail tail;
    uint8_t tailBits;
    uint8_t tailChars;
    uint16_t bits;    // 0 for the variable-length schemes
    bool deprecated;  // chosen only when named
};

constexpr Layout kLayouts[] = {
    {0x30, "SGTIN-96", "sgtin-96", Kind::Sgtin, &kSgtinRows, Ref::Digits, Tail::Int, 38, 0, 96,
     false},
    {0x36, "SGTIN-198", "sgtin-198", Kind::Sgtin, &kSgtinRows, Ref::Digits, Tail::Str7, 140, 20,
     198, false},
    {0x31, "SSCC-96", "sscc-96", Kind::Sscc, &kSsccRows, Ref::Digits, Tail::Reserved, 24, 0, 96,
     false},
    {0x32, "SGLN-96", "sgln-96", Kind::Sgln, &kSglnRows, Ref::Digits, Tail::Int, 41, 0, 96, false},
    {0x39, "SGLN-195", "sgln-195", Kind::Sgln, &kSglnRows, Ref::Digits, Tail::Str7, 140, 20, 195,
     false},
    {0x33, "GRAI-96", "grai-96", Kind::Grai, &kGraiRows, Ref::Digits, Tail::Int, 38, 0, 96, false},
    {0x37, "GRAI-170", "grai-170", Kind::Grai, &kGraiRows, Ref::Digits, Tail::Str7, 112, 16, 170,
     false},
    {0x34, "GIAI-96", "giai-96", Kind::Giai, &kGiai96Rows, Ref::Int, Tail::None, 0, 0, 96, false},
    {0x38, "GIAI-202", "giai-202", Kind::Giai, &kGiai202Rows, Ref::Str7, Tail::None, 0, 0, 202,
     false},
    {0x2D, "GSRN-96", "gsrn-96", Kind::Gsrn, &kSsccRows, Ref::Digits, Tail::Reserved, 24, 0, 96,
     false},
    {0x2E, "GSRNP-96", "gsrnp-96", Kind::Gsrnp, &kSsccRows, Ref::Digits, Tail::Reserved, 24, 0, 96,
     false},
    {0x2C, "GDTI-96", "gdti-96", Kind::Gdti, &kSglnRows, Ref::Digits, Tail::Int, 41, 0, 96, false},
    {0x3A, "GDTI-113", "gdti-113", Kind::Gdti, &kSglnRows, Ref::Digits, Tail::NumStr, 58, 17, 113,
     true},
    {0x3E, "GDTI-174", "gdti-174", Kind::Gdti, &kSglnRows, Ref::Digits, Tail::Str7, 119, 17, 174,
     false},
    {0x3C, "CPI-96", "cpi-96", Kind::Cpi, &kCpi96Rows, Ref::Int, Tail::Int, 31, 0, 96, false},
    {0x3D, "CPI-var", "cpi-var", Kind::Cpi, &kCpiVarRows, Ref::Six, Tail::Int, 40, 0, 0, false},
    {0x3F, "SGCN-96", "sgcn-96", Kind::Sgcn, &kSglnRows, Ref::Digits, Tail::NumStr, 41, 12, 96,
     false},
    {0x40, "ITIP-110", "itip-110", Kind::Itip, &kSgtinRows, Ref::Digits, Tail::Int, 38, 0, 110,
     false},
    {0x41, "ITIP-212", "itip-212", Kind::Itip, &kSgtinRows, Ref::Digits, Tail::Str7, 140, 20, 212,
     false},
    {0x35, "GID-96", "gid-96", Kind::Gid, nullptr, Ref::None, Tail::None, 0, 0, 96, false},
    {0x2F, "USDOD-96", "usdod-96", Kind::Usdod, nullptr, Ref::None, Tail::None, 0, 0, 96, false},
    {0x3B, "ADI-var", "adi-var", Kind::Adi, nullptr, Ref::None, Tail::None, 0, 0, 0, false},
};

struct KindInfo {
    const char* uriName;  // urn:epc:id:<uriName>:
    uint8_t components;   // dot-separated parts of the pure-identity body
};

constexpr KindInfo kKinds[] = {
    {"sgtin", 3}, {"sscc", 2}, {"sgln", 3}, {"grai", 3}, {"giai", 2}, {"gsrn", 2},  {"gsrnp", 2},
    {"gdti", 3},  {"cpi", 3},  {"sgcn", 3}, {"itip", 5}, {"gid", 3},  {"usdod", 2}, {"adi", 3},
};

const KindInfo& Info(Kind kind) {
    return kKinds[unsigned(kind)];
}

// The layouts by header, built once.
struct HeaderIndex {
    std::array<const Layout*, 256> byHeader{};
    HeaderIndex() {
        for (const Layout& layout : kLayouts) byHeader[layout.header] = &layout;
    }
};

const Layout* LayoutFor(uint8_t header) {
    static const HeaderIndex index;
    return index.byHeader[header];
}

// The identifier's parts, unescaped. GID: manager, class, serial;
// USDOD: CAGE/DoDAAC and serial; ADI: CAGE/DoDAAC, part number, serial.
struct Ident {
    Kind kind = Kind::Sgtin;
    std::string cp, ref, serial, piece, total;
};

const Layout* LayoutNamed(std::string_view name) {
    for (const Layout& layout : kLayouts) {
        if (SameNameIgnoringCase(layout.name, name)) return &layout;
    }
    return nullptr;
}

// CAGE codes and DoDAACs: digits and upper-case letters but I and O.
bool IsCageChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z' && c != 'I' && c != 'O');
}

bool IsAdiChar(unsigned char c) {
    return IsSixBitChar(c) && c != '#';
}

char SixBitToChar(unsigned v) {
    return char(v < 32 ? (v | 0x40) : v);
}

// ---------------------------------------------------------------- decoding

// A string of `chars` 7-bit characters ended by zero characters.
bool ReadString7(BitReader& r, unsigned chars, std::string& out, std::string& reason) {
    out.clear();
    bool ended = false;
    for (unsigned i = 0; i < chars; ++i) {
        unsigned c = unsigned(r.Read(7));
        if (c == 0) {
            ended = true;
        } else if (ended) {
            return Fail(reason, "a non-zero 7-bit character after the string's end");
        } else if (!IsGs1Char(static_cast<unsigned char>(c))) {
            static const char kHex[] = "0123456789ABCDEF";
            return Fail(reason, std::string("7-bit value ") + kHex[c >> 4] + kHex[c & 15] +
                                    " is not in the character table");
        } else {
            out += char(c);
        }
    }
    if (out.empty()) return Fail(reason, "the string field is empty");
    return true;
}

// 6-bit characters up to a zero character, at most `maxChars`.
bool ReadSixBit(BitReader& r, unsigned maxChars, bool (*allowed)(unsigned char), std::string& out,
                std::string& reason) {
    out.clear();
    for (;;) {
        if (!r.Has(6)) return Fail(reason, "6-bit string not terminated");
        unsigned v = unsigned(r.Read(6));
        if (v == 0) return true;
        char c = SixBitToChar(v);
        if (!allowed(static_cast<unsigned char>(c))) {
            return Fail(reason, "6-bit value " + std::to_string(v) + " is not allowed here");
        }
        if (out.size() == maxChars) {
            return Fail(reason, "6-bit string longer than " + std::to_string(maxChars));
        }
        out += c;
    }
}

bool ReadCage(std::string& out, const char* chars, unsigned count, std::string& reason) {
    out.clear();
    unsigned start = chars[0] == ' ' ? 1 : 0;
    for (unsigned i = start; i < count; ++i) {
        if (!IsCageChar(static_cast<unsigned char>(chars[i]))) {
            return Fail(reason, "bad CAGE/DoDAAC character '" + std::string(1, chars[i]) + "'");
        }
        out += chars[i];
    }
    return true;
}

bool DecodeGid(BitReader& r, Ident& id) {
    id.cp.clear();
    id.ref.clear();
    id.serial.clear();
    AppendDecimal(id.cp, r.Read(28));
    AppendDecimal(id.ref, r.Read(24));
    AppendDecimal(id.serial, r.Read(36));
    return true;
}

bool DecodeUsdod(BitReader& r, Ident& id, int& filter, std::string& reason) {
    filter = int(r.Read(4));
    char chars[6];
    for (char& c : chars) c = char(r.Read(8));
    if (!ReadCage(id.cp, chars, 6, reason)) return false;
    if (chars[0] != ' ' && id.cp.size() != 6) return false;
    id.serial.clear();
    AppendDecimal(id.serial, r.Read(36));
    return true;
}

bool DecodeAdi(BitReader& r, Ident& id, int& filter, std::string& reason) {
    if (!r.Has(6 + 36)) return Fail(reason, "too short for ADI-var");
    filter = int(r.Read(6));
    char chars[6];
    for (char& c : chars) c = SixBitToChar(unsigned(r.Read(6)));
    if (!ReadCage(id.cp, chars, 6, reason)) return false;
    if (!ReadSixBit(r, 32, IsAdiChar, id.ref, reason)) return false;
    if (!ReadSixBit(r, 30, IsSixBitChar, id.serial, reason)) return false;
    if (id.serial.empty() || id.serial == "#") return Fail(reason, "ADI serial is empty");
    if (id.serial.find('#', 1) != std::string::npos) {
        return Fail(reason, "'#' may only open an ADI serial");
    }
    return true;
}

bool DecodePartitioned(const Layout& L, BitReader& r, Ident& id, int& filter, std::string& reason) {
    filter = int(r.Read(3));
    unsigned partition = unsigned(r.Read(3));
    if (partition == 7) return Fail(reason, "partition value 7");
    const Row& row = (*L.rows)[partition];
    uint64_t cp = r.Read(row.cpBits);
    if (cp >= PowerOfTen(row.cpDigits)) {
        return Fail(reason, "company prefix value " + std::to_string(cp) + " >= 10^" +
                                std::to_string(row.cpDigits) + " for partition " +
                                std::to_string(partition));
    }
    id.cp.clear();
    AppendPadded(id.cp, cp, row.cpDigits);
    id.ref.clear();
    switch (L.ref) {
        case Ref::Digits: {
            uint64_t v = r.Read(row.refBits);
            if (v >= PowerOfTen(row.refDigits)) {
                return Fail(reason, "second field value " + std::to_string(v) + " >= 10^" +
                                        std::to_string(row.refDigits) + " for partition " +
                                        std::to_string(partition));
            }
            if (row.refDigits > 0) AppendPadded(id.ref, v, row.refDigits);
            break;
        }
        case Ref::Int: AppendDecimal(id.ref, r.Read(row.refBits)); break;
        case Ref::Str7: {
            if (!ReadString7(r, row.refBits / 7, id.ref, reason)) return false;
            r.Seek(r.Position() + row.refBits % 7);
            // The field has room for more characters than the reference may hold.
            if (id.ref.size() > row.refDigits) {
                return Fail(reason, "asset reference longer than " + std::to_string(row.refDigits) +
                                        " characters");
            }
            break;
        }
        case Ref::Six:
            if (!ReadSixBit(r, row.refDigits, IsSixBitChar, id.ref, reason)) return false;
            if (id.ref.empty()) return Fail(reason, "component/part reference is empty");
            break;
        case Ref::None: break;
    }
    if (L.kind == Kind::Itip) {
        uint64_t piece = r.Read(7), total = r.Read(7);
        if (piece > 99 || total > 99) return Fail(reason, "piece or total above 99");
        id.piece.clear();
        id.total.clear();
        AppendPadded(id.piece, piece, 2);
        AppendPadded(id.total, total, 2);
    }
    id.serial.clear();
    switch (L.tail) {
        case Tail::Int:
            if (!r.Has(L.tailBits)) return Fail(reason, "too short for its serial");
            AppendDecimal(id.serial, r.Read(L.tailBits));
            // A component/part serial is at most 12 digits, whatever its bits hold.
            if (L.kind == Kind::Cpi && id.serial.size() > 12) {
                return Fail(reason, "CPI serial longer than 12 digits");
            }
            break;
        case Tail::Str7: return ReadString7(r, L.tailChars, id.serial, reason);
        case Tail::NumStr: {
            std::string digits;
            AppendDecimal(digits, r.Read(L.tailBits));
            if (digits.size() < 2 || digits[0] != '1') {
                return Fail(reason, "numeric string does not start with the 1 marker");
            }
            if (digits.size() - 1 > L.tailChars) return Fail(reason, "numeric string too long");
            id.serial = digits.substr(1);
            break;
        }
        case Tail::Reserved:
            if (r.Read(L.tailBits) != 0) return Fail(reason, "reserved bits not zero");
            break;
        case Tail::None: break;
    }
    return true;
}

// ------------------------------------------------------------- formatting

void AppendBody(std::string& out, const Ident& id) {
    out += id.cp;
    switch (id.kind) {
        case Kind::Sscc:
        case Kind::Gsrn:
        case Kind::Gsrnp:
            out += '.';
            out += id.ref;
            return;
        case Kind::Giai:
            out += '.';
            AppendEscaped(out, id.ref);
            return;
        case Kind::Usdod:
            out += '.';
            out += id.serial;
            return;
        case Kind::Itip:
            out += '.';
            out += id.ref;
            out += '.';
            out += id.piece;
            out += '.';
            out += id.total;
            break;
        case Kind::Cpi:
        case Kind::Adi:
            out += '.';
            AppendEscaped(out, id.ref);
            break;
        default:
            out += '.';
            out += id.ref;
            break;
    }
    out += '.';
    AppendEscaped(out, id.serial);
}

// Appends "(ai)" and the digits of a key: `a`, `b` and `c` in a row, then
// their check digit. Written in place: decoding runs for every read.
void AppendKey(std::string& out, const char* ai, std::string_view a, std::string_view b,
               std::string_view c) {
    out += '(';
    out += ai;
    out += ')';
    size_t start = out.size();
    out += a;
    out += b;
    out += c;
    out += CheckDigit(std::string_view(out).substr(start));
}

void AppendAi(std::string& out, const char* ai, std::string_view value) {
    out += '(';
    out += ai;
    out += ')';
    out += value;
}

// The element string; none for GID, USDOD and ADI.
void AppendElements(const Ident& id, std::string& out) {
    std::string_view ref = id.ref;
    switch (id.kind) {
        case Kind::Sgtin:
            AppendKey(out, "01", ref.substr(0, 1), id.cp, ref.substr(1));
            AppendAi(out, "21", id.serial);
            break;
        case Kind::Itip:
            AppendKey(out, "8006", ref.substr(0, 1), id.cp, ref.substr(1));
            out += id.piece;
            out += id.total;
            AppendAi(out, "21", id.serial);
            break;
        case Kind::Sscc: AppendKey(out, "00", ref.substr(0, 1), id.cp, ref.substr(1)); break;
        case Kind::Sgln:
            AppendKey(out, "414", id.cp, ref, {});
            if (id.serial != "0") AppendAi(out, "254", id.serial);
            break;
        case Kind::Grai:
            AppendKey(out, "8003", "0", id.cp, ref);
            out += id.serial;
            break;
        case Kind::Giai:
            AppendAi(out, "8004", id.cp);
            out += ref;
            break;
        case Kind::Gsrn: AppendKey(out, "8018", id.cp, ref, {}); break;
        case Kind::Gsrnp: AppendKey(out, "8017", id.cp, ref, {}); break;
        case Kind::Gdti:
            AppendKey(out, "253", id.cp, ref, {});
            out += id.serial;
            break;
        case Kind::Sgcn:
            AppendKey(out, "255", id.cp, ref, {});
            out += id.serial;
            break;
        case Kind::Cpi:
            AppendAi(out, "8010", id.cp);
            out += ref;
            AppendAi(out, "8011", id.serial);
            break;
        case Kind::Gid:
        case Kind::Usdod:
        case Kind::Adi: break;
    }
}

void FillFields(const Ident& id, Decoded& out) {
    auto add = [&out](const char* name, const std::string& value) {
        out.fields.emplace_back(name, value);
    };
    switch (id.kind) {
        case Kind::Gid:
            add("generalManager", id.cp);
            add("objectClass", id.ref);
            add("serial", id.serial);
            return;
        case Kind::Usdod:
            add("cageOrDodaac", id.cp);
            add("serial", id.serial);
            return;
        case Kind::Adi:
            add("cageOrDodaac", id.cp);
            add("partNumber", id.ref);
            add("serial", id.serial);
            return;
        default: break;
    }
    add("companyPrefix", id.cp);
    static const char* const kRefNames[] = {
        "itemReference",          "serialReference",  "locationReference", "assetType",
        "assetReference",         "serviceReference", "serviceReference",  "documentType",
        "componentPartReference", "couponReference",  "itemReference"};
    add(kRefNames[unsigned(id.kind)], id.ref);
    if (id.kind == Kind::Itip) {
        add("piece", id.piece);
        add("total", id.total);
    }
    switch (id.kind) {
        case Kind::Sscc:
        case Kind::Giai:
        case Kind::Gsrn:
        case Kind::Gsrnp: return;
        case Kind::Sgln: add("extension", id.serial); return;
        default: add("serial", id.serial); return;
    }
}

void Format(const Layout& L, const Ident& id, int filter, Decoded& out) {
    out.scheme = L.name;
    out.filter = filter;
    out.pureIdentityUri = "urn:epc:id:";
    out.pureIdentityUri += Info(id.kind).uriName;
    out.pureIdentityUri += ':';
    size_t body = out.pureIdentityUri.size();
    AppendBody(out.pureIdentityUri, id);
    // The tag URI ends in the same body: written once, copied.
    out.tagUri = "urn:epc:tag:";
    out.tagUri += L.tagName;
    out.tagUri += ':';
    if (filter >= 0) {
        if (filter >= 10) out.tagUri += char('0' + filter / 10);
        out.tagUri += char('0' + filter % 10);
        out.tagUri += '.';
    }
    out.tagUri.append(out.pureIdentityUri, body, std::string::npos);
    AppendElements(id, out.elementString);
    FillFields(id, out);
}

void AppendHex(std::string& out, const uint8_t* data, unsigned nibbles) {
    static const char kHex[] = "0123456789ABCDEF";
    size_t start = out.size();
    out.resize(start + nibbles);
    char* p = out.data() + start;
    // A byte at a time, both digits from its two halves.
    for (unsigned i = 0; i < nibbles / 2; ++i) {
        p[2 * i] = kHex[data[i] >> 4];
        p[2 * i + 1] = kHex[data[i] & 15];
    }
    if (nibbles % 2 != 0) p[nibbles - 1] = kHex[data[nibbles / 2] >> 4];
}

// Hex digit values, 16 for any other character.
struct HexTable {
    std::array<uint8_t, 256> value{};
    HexTable() {
        value.fill(16);
        for (int i = 0; i < 10; ++i) value['0' + i] = uint8_t(i);
        for (int i = 0; i < 6; ++i) value['A' + i] = value['a' + i] = uint8_t(10 + i);
    }
};

void DecodeBits(const uint8_t* data, unsigned bits, Decoded& out) {
    if (bits < 8) {
        out.reason = "no header: fewer than 8 bits";
        return;
    }
    uint8_t header = data[0];
    BitReader r(data, bits);
    r.Seek(8);
    if (IsPlusHeader(header)) {
        DecodePlus(header, r, out);
        return;
    }
    const Layout* L = LayoutFor(header);
    if (L == nullptr) {
        static const char kHex[] = "0123456789ABCDEF";
        std::string name = std::string(1, kHex[header >> 4]) + kHex[header & 15];
        out.reason = header == 0 ? "header 00: an unprogrammed tag, not an EPC"
                                 : "header " + name + " is not a GS1 EPC header";
        return;
    }
    if (L->bits != 0 && bits < L->bits) {
        out.reason =
            std::to_string(bits) + " bits, " + L->name + " needs " + std::to_string(L->bits);
        return;
    }
    Ident id;
    id.kind = L->kind;
    int filter = -1;
    bool ok = false;
    switch (L->kind) {
        case Kind::Gid: ok = DecodeGid(r, id); break;
        case Kind::Usdod: ok = DecodeUsdod(r, id, filter, out.reason); break;
        case Kind::Adi: ok = DecodeAdi(r, id, filter, out.reason); break;
        default:
            if (L->bits == 0 && !r.Has(6 + (*L->rows)[6].cpBits)) {
                out.reason = std::string("too short for ") + L->name;
                return;
            }
            ok = DecodePartitioned(*L, r, id, filter, out.reason);
            break;
    }
    if (!ok) {
        if (out.reason.empty()) out.reason = std::string("not a valid ") + L->name;
        return;
    }
    out.bits = L->bits != 0 ? L->bits : r.Position();
    Format(*L, id, filter, out);
}

// ---------------------------------------------------------------- encoding

bool ParseFilter(std::string_view text, int maxValue, int& filter, std::string& error) {
    uint64_t v = 0;
    std::string ignored;
    if (!ParseInteger(text, 8, v, ignored) || v > uint64_t(maxValue)) {
        error = "bad filter value '" + std::string(text) + "'";
        return false;
    }
    filter = int(v);
    return true;
}

// Splits the body into the kind's components (the last takes the rest, as
// a serial may hold dots) and unescapes the string components.
bool ParseBody(Kind kind, std::string_view body, Ident& id, std::string& error) {
    std::string_view parts[5];
    unsigned count = Info(kind).components;
    for (unsigned i = 0; i + 1 < count; ++i) {
        size_t dot = body.find('.');
        if (dot == std::string_view::npos) {
            error = std::string("a ") + Info(kind).uriName + " needs " + std::to_string(count) +
                    " components";
            return false;
        }
        parts[i] = body.substr(0, dot);
        body.remove_prefix(dot + 1);
    }
    parts[count - 1] = body;
    id = Ident{};
    id.kind = kind;
    id.cp = std::string(parts[0]);
    switch (kind) {
        case Kind::Sscc:
        case Kind::Gsrn:
        case Kind::Gsrnp: id.ref = std::string(parts[1]); return true;
        case Kind::Giai: return Unescape(parts[1], IsGs1Char, id.ref, error);
        case Kind::Usdod: id.serial = std::string(parts[1]); return true;
        case Kind::Itip:
            id.ref = std::string(parts[1]);
            id.piece = std::string(parts[2]);
            id.total = std::string(parts[3]);
            return Unescape(parts[4], IsGs1Char, id.serial, error);
        case Kind::Cpi:
            id.serial = std::string(parts[2]);
            return Unescape(parts[1], IsSixBitChar, id.ref, error);
        case Kind::Adi:
            return Unescape(parts[1], IsSixBitChar, id.ref, error) &&
                   Unescape(parts[2], IsSixBitChar, id.serial, error);
        case Kind::Gid:
        case Kind::Sgcn:
            id.ref = std::string(parts[1]);
            id.serial = std::string(parts[2]);
            return true;
        default:
            id.ref = std::string(parts[1]);
            return Unescape(parts[2], IsGs1Char, id.serial, error);
    }
}

bool WriteString7(BitWriter& w, std::string_view text, unsigned maxChars, unsigned fieldBits,
                  const char* what, std::string& error) {
    if (text.empty()) {
        error = std::string(what) + " is empty";
        return false;
    }
    if (text.size() > maxChars) {
        error = std::string(what) + " longer than " + std::to_string(maxChars) + " characters";
        return false;
    }
    for (unsigned char c : text) {
        if (!IsGs1Char(c)) {
            error = std::string("character '") + char(c) + "' not allowed in " + what;
            return false;
        }
        w.Write(c, 7);
    }
    w.Write(0, fieldBits - unsigned(text.size()) * 7);
    return true;
}

bool WriteSixBit(BitWriter& w, std::string_view text, unsigned maxChars, const char* what,
                 std::string& error) {
    if (text.size() > maxChars) {
        error = std::string(what) + " longer than " + std::to_string(maxChars) + " characters";
        return false;
    }
    for (unsigned char c : text) w.Write(c & 0x3F, 6);
    w.Write(0, 6);
    return true;
}

bool WriteInteger(BitWriter& w, std::string_view text, unsigned bits, const char* what,
                  std::string& error) {
    uint64_t v = 0;
    if (!ParseInteger(text, bits, v, error)) {
        error = std::string(what) + ": " + error;
        return false;
    }
    w.Write(v, bits);
    return true;
}

bool CheckCage(std::string_view cage, std::string& error) {
    bool ok = cage.size() == 5 || cage.size() == 6;
    for (unsigned char c : cage) ok = ok && IsCageChar(c);
    if (!ok) error = "CAGE/DoDAAC '" + std::string(cage) + "' is not 5 or 6 letters and digits";
    return ok;
}

bool EncodeLayout(const Layout& L, const Ident& id, int filter, BitWriter& w, std::string& error) {
    w.Write(L.header, 8);
    switch (L.kind) {
        case Kind::Gid:
            return WriteInteger(w, id.cp, 28, "general manager number", error) &&
                   WriteInteger(w, id.ref, 24, "object class", error) &&
                   WriteInteger(w, id.serial, 36, "serial", error);
        case Kind::Usdod:
            if (filter > 15)
                return Fail(error, "bad filter value '" + std::to_string(filter) + "'");
            if (!CheckCage(id.cp, error)) return false;
            w.Write(uint64_t(filter), 4);
            if (id.cp.size() == 5) w.Write(' ', 8);
            for (unsigned char c : id.cp) w.Write(c, 8);
            return WriteInteger(w, id.serial, 36, "serial", error);
        case Kind::Adi: {
            if (!CheckCage(id.cp, error)) return false;
            if (id.ref.find('#') != std::string::npos) {
                return Fail(error, "'#' not allowed in an ADI part number");
            }
            std::string_view serial = id.serial;
            if (!serial.empty() && serial[0] == '#') serial.remove_prefix(1);
            if (serial.empty()) return Fail(error, "ADI serial is empty");
            if (serial.find('#') != std::string_view::npos) {
                return Fail(error, "'#' may only open an ADI serial");
            }
            w.Write(uint64_t(filter), 6);
            if (id.cp.size() == 5) w.Write(0x20, 6);
            for (unsigned char c : id.cp) w.Write(c & 0x3F, 6);
            return WriteSixBit(w, id.ref, 32, "ADI part number", error) &&
                   WriteSixBit(w, id.serial, 30, "ADI serial", error);
        }
        default: break;
    }
    if (filter > 7) return Fail(error, "bad filter value '" + std::to_string(filter) + "'");
    if (!AllDigits(id.cp) || id.cp.empty()) {
        return Fail(error, "company prefix '" + id.cp + "' is not numeric");
    }
    if (id.cp.size() < 6 || id.cp.size() > 12) {
        return Fail(error, "GS1 Company Prefix of " + std::to_string(id.cp.size()) +
                               " digits (EPC range is 6..12)");
    }
    unsigned partition = 12 - unsigned(id.cp.size());
    const Row& row = (*L.rows)[partition];
    w.Write(uint64_t(filter), 3);
    w.Write(partition, 3);
    uint64_t cp = 0;
    for (char c : id.cp) cp = cp * 10 + uint64_t(c - '0');
    w.Write(cp, row.cpBits);
    switch (L.ref) {
        case Ref::Digits: {
            if (!AllDigits(id.ref) || id.ref.size() != row.refDigits) {
                return Fail(error, "second field must have " + std::to_string(row.refDigits) +
                                       " digits for a " + std::to_string(row.cpDigits) +
                                       "-digit company prefix");
            }
            uint64_t v = 0;
            for (char c : id.ref) v = v * 10 + uint64_t(c - '0');
            w.Write(v, row.refBits);
            break;
        }
        case Ref::Int:
            if (!WriteInteger(w, id.ref, row.refBits, "reference", error)) return false;
            break;
        case Ref::Str7:
            if (!WriteString7(w, id.ref, row.refDigits, row.refBits, "asset reference", error)) {
                return false;
            }
            break;
        case Ref::Six:
            if (id.ref.empty()) return Fail(error, "component/part reference is empty");
            if (!WriteSixBit(w, id.ref, row.refDigits, "component/part reference", error)) {
                return false;
            }
            break;
        case Ref::None: break;
    }
    if (L.kind == Kind::Itip) {
        if (id.piece.size() != 2 || !AllDigits(id.piece) || id.total.size() != 2 ||
            !AllDigits(id.total)) {
            return Fail(error, "piece and total need two digits each");
        }
        w.Write(uint64_t((id.piece[0] - '0') * 10 + (id.piece[1] - '0')), 7);
        w.Write(uint64_t((id.total[0] - '0') * 10 + (id.total[1] - '0')), 7);
    }
    if (L.kind == Kind::Cpi && id.serial.size() > 12) {
        return Fail(error, "CPI serial longer than 12 digits");
    }
    switch (L.tail) {
        case Tail::Int: return WriteInteger(w, id.serial, L.tailBits, "serial", error);
        case Tail::Str7:
            return WriteString7(w, id.serial, L.tailChars, L.tailBits, "serial", error);
        case Tail::NumStr: {
            if (id.serial.empty() || !AllDigits(id.serial) || id.serial.size() > L.tailChars) {
                return Fail(error, "serial must be 1.." + std::to_string(L.tailChars) + " digits");
            }
            return WriteInteger(w, "1" + id.serial, L.tailBits, "serial", error);
        }
        case Tail::Reserved: w.Write(0, L.tailBits); return true;
        case Tail::None: return true;
    }
    return true;
}

// Splits an element string's key into the URI's parts at the company prefix.
bool IdentFromElements(const Elements& elements, int cpLength, Ident& id, std::string& error) {
    if (elements.empty()) return Fail(error, "empty element string");
    for (const Element& e : elements) {
        if (!CheckElement(e, error)) return false;
    }
    const Element& key = elements[0];
    const std::string& v = key.value;
    size_t cpLen = size_t(cpLength);
    if (cpLength < 6 || cpLength > 12) {
        return Fail(error, "company prefix length must be 6..12");
    }
    auto second = [&](const char* ai) -> const std::string* {
        const Element* e = FindElement(elements, ai);
        if (e == nullptr) {
            error = "(" + key.ai + ") needs (" + ai + ") for an EPC";
            return nullptr;
        }
        return &e->value;
    };
    id = Ident{};
    if (key.ai == "01" || key.ai == "8006") {
        const std::string* serial = second("21");
        if (serial == nullptr) return false;
        id.kind = key.ai == "01" ? Kind::Sgtin : Kind::Itip;
        id.cp = v.substr(1, cpLen);
        id.ref = v.substr(0, 1) + v.substr(1 + cpLen, 12 - cpLen);
        if (id.kind == Kind::Itip) {
            id.piece = v.substr(14, 2);
            id.total = v.substr(16, 2);
        }
        id.serial = *serial;
    } else if (key.ai == "00") {
        id.kind = Kind::Sscc;
        id.cp = v.substr(1, cpLen);
        id.ref = v.substr(0, 1) + v.substr(1 + cpLen, 16 - cpLen);
    } else if (key.ai == "414") {
        id.kind = Kind::Sgln;
        id.cp = v.substr(0, cpLen);
        id.ref = v.substr(cpLen, 12 - cpLen);
        const Element* ext = FindElement(elements, "254");
        id.serial = ext != nullptr ? ext->value : "0";
    } else if (key.ai == "8003") {
        id.kind = Kind::Grai;
        id.cp = v.substr(1, cpLen);
        id.ref = v.substr(1 + cpLen, 12 - cpLen);
        id.serial = v.substr(14);
        if (id.serial.empty()) return Fail(error, "a GRAI needs a serial for an EPC");
    } else if (key.ai == "8004" || key.ai == "8010") {
        id.kind = key.ai == "8004" ? Kind::Giai : Kind::Cpi;
        if (v.size() <= cpLen || !AllDigits(std::string_view(v).substr(0, cpLen))) {
            return Fail(error, "(" + key.ai + ") does not start with a " + std::to_string(cpLen) +
                                   "-digit company prefix");
        }
        id.cp = v.substr(0, cpLen);
        id.ref = v.substr(cpLen);
        if (id.kind == Kind::Cpi) {
            const std::string* serial = second("8011");
            if (serial == nullptr) return false;
            id.serial = *serial;
        }
    } else if (key.ai == "8018" || key.ai == "8017") {
        id.kind = key.ai == "8018" ? Kind::Gsrn : Kind::Gsrnp;
        id.cp = v.substr(0, cpLen);
        id.ref = v.substr(cpLen, 17 - cpLen);
    } else if (key.ai == "253" || key.ai == "255") {
        id.kind = key.ai == "253" ? Kind::Gdti : Kind::Sgcn;
        id.cp = v.substr(0, cpLen);
        id.ref = v.substr(cpLen, 12 - cpLen);
        id.serial = v.substr(13);
        if (id.serial.empty()) return Fail(error, "(" + key.ai + ") needs a serial for an EPC");
    } else {
        return Fail(error, "(" + key.ai + ") is not the key of an EPC scheme");
    }
    return true;
}

void Finish(const char* scheme, const BitWriter& w, Encoded& out) {
    out.scheme = scheme;
    out.bits = w.Size();
    unsigned words = (w.Size() + 15) / 16;
    out.hex.clear();
    AppendHex(out.hex, w.Data(), words * 4);
    out.pcBits = uint16_t(words << 11);
}

bool EncodeIdent(const Ident& id, const Layout* named, int filter, Encoded& out,
                 std::string& error) {
    if (named != nullptr) {
        if (named->kind != id.kind) {
            return Fail(error,
                        std::string(named->name) + " cannot carry a " + Info(id.kind).uriName);
        }
        BitWriter w;
        if (!EncodeLayout(*named, id, filter, w, error)) return false;
        Finish(named->name, w, out);
        return true;
    }
    std::string errors;
    for (const Layout& L : kLayouts) {
        if (L.kind != id.kind || L.deprecated) continue;
        BitWriter w;
        std::string e;
        if (EncodeLayout(L, id, filter, w, e)) {
            Finish(L.name, w, out);
            return true;
        }
        if (!errors.empty()) errors += "; ";
        errors += std::string(L.name) + ": " + e;
    }
    error = errors;
    return false;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool Decode(std::string_view hex, Decoded& out, int pcWord) {
    out.scheme.clear();
    out.filter = -1;
    out.bits = 0;
    out.tagUri.clear();
    out.pureIdentityUri.clear();
    out.elementString.clear();
    out.rawUri.clear();
    out.reason.clear();
    out.fields.clear();
    std::array<uint8_t, kMaxBits / 8> data{};
    if (hex.size() > kMaxBits / 4) {
        out.reason = "longer than an EPC bank";
        return false;
    }
    static const HexTable kHexTable;
    // Two digits per byte, each byte written once: this loop runs for every
    // read the gateway and the demo decode.
    unsigned bad = 0;
    const size_t pairs = hex.size() / 2;
    for (size_t i = 0; i < pairs; ++i) {
        unsigned high = kHexTable.value[static_cast<unsigned char>(hex[2 * i])];
        unsigned low = kHexTable.value[static_cast<unsigned char>(hex[2 * i + 1])];
        bad |= (high | low) & 16;
        data[i] = uint8_t((high << 4) | (low & 15));
    }
    if (hex.size() % 2 != 0) {
        unsigned high = kHexTable.value[static_cast<unsigned char>(hex.back())];
        bad |= high & 16;
        data[pairs] = uint8_t(high << 4);
    }
    if (bad != 0) {
        out.reason = "not hex text";
        return false;
    }
    unsigned bits = unsigned(hex.size()) * 4;
    bool iso = false;
    if (pcWord >= 0) {
        unsigned pcBits = ((unsigned(pcWord) >> 11) & 0x1F) * 16;
        if (pcBits > bits) {
            out.reason = "the PC word gives " + std::to_string(pcBits) + " bits, the hex holds " +
                         std::to_string(bits);
            return false;
        }
        bits = pcBits;
        iso = (pcWord & 0x0100) != 0;
    }
    out.rawUri = "urn:epc:raw:";
    AppendDecimal(out.rawUri, bits);
    if (iso) {
        // A numbering system other than GS1: the PC word's low byte is its AFI.
        out.rawUri += ".x";
        static const char kHex[] = "0123456789ABCDEF";
        out.rawUri += kHex[(pcWord >> 4) & 15];
        out.rawUri += kHex[pcWord & 15];
    }
    if (bits > 0) {
        out.rawUri += ".x";
        AppendHex(out.rawUri, data.data(), (bits + 3) / 4);
    }
    if (iso) {
        out.reason = "the PC word marks a non-GS1 numbering (toggle bit set)";
        return true;
    }
    DecodeBits(data.data(), bits, out);
    if (!out.IsGs1()) {
        out.filter = -1;
        out.bits = 0;
        out.tagUri.clear();
        out.pureIdentityUri.clear();
        out.elementString.clear();
        out.fields.clear();
    }
    return true;
}

bool Encode(std::string_view input, const EncodeOptions& options, Encoded& out,
            std::string& error) {
    error.clear();
    const Layout* named = nullptr;
    if (!options.scheme.empty() && !IsPlusScheme(options.scheme)) {
        named = LayoutNamed(options.scheme);
        if (named == nullptr) return Fail(error, "unknown scheme '" + options.scheme + "'");
    }
    if (options.filter > 63) return Fail(error, "bad filter value");
    Ident id;
    if (StartsWith(input, "urn:epc:tag:")) {
        std::string_view rest = input.substr(12);
        size_t colon = rest.find(':');
        const Layout* L = nullptr;
        if (colon != std::string_view::npos) {
            for (const Layout& candidate : kLayouts) {
                if (rest.substr(0, colon) == candidate.tagName) L = &candidate;
            }
        }
        if (L == nullptr) {
            return Fail(error, "unknown tag scheme '" + std::string(rest.substr(0, colon)) + "'");
        }
        if (named != nullptr && named != L) {
            return Fail(error, "the tag URI is " + std::string(L->name) + ", not " + named->name);
        }
        std::string_view body = rest.substr(colon + 1);
        int filter = -1;
        if (L->kind != Kind::Gid) {
            size_t dot = body.find('.');
            int maxFilter = L->kind == Kind::Usdod ? 15 : L->kind == Kind::Adi ? 63 : 7;
            if (!ParseFilter(body.substr(0, dot), maxFilter, filter, error)) return false;
            if (dot == std::string_view::npos) return Fail(error, "tag URI has no identifier");
            body.remove_prefix(dot + 1);
            if (options.filter >= 0) filter = options.filter;
        }
        if (!ParseBody(L->kind, body, id, error)) return false;
        return EncodeIdent(id, L, filter, out, error);
    }
    int filter = options.filter >= 0 ? options.filter : 0;
    if (StartsWith(input, "urn:epc:id:")) {
        std::string_view rest = input.substr(11);
        size_t colon = rest.find(':');
        for (const KindInfo& info : kKinds) {
            if (colon != std::string_view::npos && rest.substr(0, colon) == info.uriName) {
                Kind kind = Kind(&info - kKinds);
                if (!ParseBody(kind, rest.substr(colon + 1), id, error)) return false;
                if (kind == Kind::Gid) filter = -1;
                return EncodeIdent(id, named, filter, out, error);
            }
        }
        return Fail(error, "unknown identity scheme '" + std::string(rest.substr(0, colon)) + "'");
    }
    if (StartsWith(input, "(")) {
        Elements elements;
        if (!ParseElementString(input, elements, error)) return false;
        if (IsPlusScheme(options.scheme)) {
            BitWriter w;
            std::string scheme;
            if (!EncodePlus(elements, options.scheme, filter, w, scheme, error)) return false;
            Finish(scheme.c_str(), w, out);
            return true;
        }
        if (options.companyPrefixLength < 0) {
            return Fail(error,
                        "an element string needs the company prefix length, or a \"+\" scheme");
        }
        if (!IdentFromElements(elements, options.companyPrefixLength, id, error)) return false;
        return EncodeIdent(id, named, filter, out, error);
    }
    return Fail(error, "not a tag URI, pure-identity URI or element string");
}

}  // namespace zarn::epc
