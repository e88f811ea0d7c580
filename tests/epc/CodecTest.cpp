// The codec against the shared tables of the standard's examples and of
// inputs a codec must refuse: every row, in both directions.
#include <gtest/gtest.h>

#include "epc/Codec.h"
#include "tests/epc/TsvTable.h"

namespace zarn::epc {
namespace {

using test::ReadTable;
using test::Row;

const std::vector<Row>& Vectors() {
    static const std::vector<Row> rows = ReadTable(ZARN_EPC_DATA_DIR "/gs1-tds-vectors.tsv");
    return rows;
}

const std::vector<Row>& Negatives() {
    static const std::vector<Row> rows = ReadTable(ZARN_EPC_DATA_DIR "/gs1-tds-negative.tsv");
    return rows;
}

std::string Describe(const Row& row) {
    std::string text;
    for (const char* key : {"scheme", "kind", "hex", "input", "source"}) {
        auto it = row.find(key);
        if (it != row.end() && !it->second.empty())
            text += std::string(key) + "=" + it->second + " ";
    }
    return text;
}

bool IsHostScheme(const std::string& scheme) {
    return scheme.size() > 2 && scheme.compare(scheme.size() - 2, 2, "++") == 0;
}

// The company prefix is the first component of the pure-identity URI.
int CompanyPrefixLength(const std::string& pureUri) {
    size_t colon = pureUri.find(':', std::string("urn:epc:id:").size());
    size_t dot = pureUri.find('.', colon);
    return int(dot - colon - 1);
}

TEST(CodecTables, TablesAreRead) {
    EXPECT_GE(Vectors().size(), 160u);
    EXPECT_GE(Negatives().size(), 140u);
}

TEST(CodecTables, EveryVectorDecodes) {
    for (const Row& row : Vectors()) {
        SCOPED_TRACE(Describe(row));
        Decoded d;
        ASSERT_TRUE(Decode(row.at("hex"), d));
        EXPECT_EQ(d.reason, "");
        EXPECT_EQ(d.scheme, row.at("scheme"));
        EXPECT_EQ(d.tagUri, row.at("tag_uri"));
        EXPECT_EQ(d.pureIdentityUri, row.at("pure_identity_uri"));
        EXPECT_EQ(d.elementString, row.at("gs1_element_string"));
        const std::string& filter = row.at("filter");
        EXPECT_EQ(d.filter, filter.empty() ? -1 : std::stoi(filter));
        EXPECT_EQ(d.rawUri,
                  "urn:epc:raw:" + std::to_string(row.at("hex").size() * 4) + ".x" + row.at("hex"));
    }
}

TEST(CodecTables, EveryVectorEncodesFromItsTagUri) {
    for (const Row& row : Vectors()) {
        if (row.at("tag_uri").empty()) continue;
        SCOPED_TRACE(Describe(row));
        Encoded e;
        std::string error;
        ASSERT_TRUE(Encode(row.at("tag_uri"), {}, e, error)) << error;
        EXPECT_EQ(e.hex, row.at("hex"));
        EXPECT_EQ(e.scheme, row.at("scheme"));
        EXPECT_EQ(e.pcBits >> 11, row.at("hex").size() / 4);
    }
}

TEST(CodecTables, EveryVectorEncodesFromItsPureUriAndFilter) {
    for (const Row& row : Vectors()) {
        if (row.at("pure_identity_uri").empty()) continue;
        SCOPED_TRACE(Describe(row));
        EncodeOptions options;
        options.scheme = row.at("scheme");
        if (!row.at("filter").empty()) options.filter = std::stoi(row.at("filter"));
        Encoded e;
        std::string error;
        ASSERT_TRUE(Encode(row.at("pure_identity_uri"), options, e, error)) << error;
        EXPECT_EQ(e.hex, row.at("hex"));
    }
}

TEST(CodecTables, EveryVectorEncodesFromItsElementString) {
    for (const Row& row : Vectors()) {
        const std::string& scheme = row.at("scheme");
        if (row.at("gs1_element_string").empty() || IsHostScheme(scheme)) continue;
        SCOPED_TRACE(Describe(row));
        EncodeOptions options;
        options.scheme = scheme;
        options.filter = std::stoi(row.at("filter"));
        if (!row.at("pure_identity_uri").empty()) {
            options.companyPrefixLength = CompanyPrefixLength(row.at("pure_identity_uri"));
        }
        Encoded e;
        std::string error;
        ASSERT_TRUE(Encode(row.at("gs1_element_string"), options, e, error)) << error;
        EXPECT_EQ(e.hex, row.at("hex"));
    }
}

TEST(CodecTables, EveryNegativeIsRefused) {
    for (const Row& row : Negatives()) {
        SCOPED_TRACE(Describe(row));
        const std::string& kind = row.at("kind");
        const std::string& input = row.at("input");
        if (kind == "hex") {
            // Not an error but not a GS1 EPC either: a raw URI and the reason.
            Decoded d;
            ASSERT_TRUE(Decode(input, d));
            EXPECT_EQ(d.scheme, "");
            EXPECT_NE(d.reason, "");
            EXPECT_EQ(d.rawUri.rfind("urn:epc:raw:" + std::to_string(input.size() * 4) + ".x", 0),
                      0u);
            EXPECT_EQ(d.tagUri, "");
            continue;
        }
        EncodeOptions options;
        if (kind == "element_string") options.companyPrefixLength = 7;
        Encoded e;
        std::string error;
        EXPECT_FALSE(Encode(input, options, e, error)) << e.hex;
        EXPECT_NE(error, "");
        if (row.at("reason").find("check digit") != std::string::npos) {
            EXPECT_NE(error.find("check digit"), std::string::npos) << error;
        }
    }
}

}  // namespace
}  // namespace zarn::epc

namespace zarn::epc {
namespace {

// The reason given for an EPC that is not decoded names the rule broken.
TEST(CodecDecode, ReasonsNameTheRule) {
    struct Case {
        const char* hex;
        const char* reason;
    };
    const Case kCases[] = {
        {"000000000000000000000000", "unprogrammed"},
        {"E2000019060C02090690D3C2", "header E2"},
        {"3074257BF7194E4000001A8", "92 bits, SGTIN-96 needs 96"},
        {"303C83F1B7DD441678901234", "partition value 7"},
        {"3174257BF4499602D2000001", "reserved bits"},
        {"3674257BF6B7A651800000000000000000000000000000000000", "7-bit value 23"},
        {"3674257BF6B7A660808400000000000000000000000000000000", "after the string's end"},
        {"3F74F4E4E612640000001267", "1 marker"},
        {"3B0E0CF5E76C9047759AD00373DC7602E7", "not terminated"},
        {"F45349FB11DF49FA935AB6FF", "nibble above 9"},
        {"F73795211411234538566CB0AFC5", "non-zero bits after"},
        {"F73795211411234548566CB0AFC4", "check digit"},
        {"3D14257BF71CADD35D80FFFFFFFFFF00", "longer than 12 digits"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.hex);
        Decoded d;
        ASSERT_TRUE(Decode(c.hex, d));
        EXPECT_EQ(d.scheme, "");
        EXPECT_NE(d.reason.find(c.reason), std::string::npos) << d.reason;
    }
}

TEST(CodecDecode, PcWordGivesTheLengthAndTheNumberingSystem) {
    // Six words of EPC in a longer read: the bits past the PC length are
    // not part of the identifier.
    Decoded d;
    ASSERT_TRUE(Decode("3074257BF7194E4000001A85FFFF", d, 0x3000));
    EXPECT_EQ(d.scheme, "SGTIN-96");
    EXPECT_EQ(d.rawUri, "urn:epc:raw:96.x3074257BF7194E4000001A85");
    // The toggle bit set: an ISO numbering whose AFI is the PC's low byte.
    ASSERT_TRUE(Decode("3074257BF7194E4000001A85", d, 0x31A2));
    EXPECT_EQ(d.scheme, "");
    EXPECT_EQ(d.tagUri, "");
    EXPECT_EQ(d.rawUri, "urn:epc:raw:96.xA2.x3074257BF7194E4000001A85");
    // A PC word that claims more than was read.
    EXPECT_FALSE(Decode("3074257BF7194E4000001A85", d, 0x3800));
    EXPECT_FALSE(Decode("30G4", d));
    EXPECT_NE(d.reason, "");
}

TEST(CodecDecode, FieldsByName) {
    Decoded d;
    ASSERT_TRUE(Decode("3074257BF7194E4000001A85", d));
    std::vector<std::pair<std::string, std::string>> expected = {
        {"companyPrefix", "0614141"}, {"itemReference", "812345"}, {"serial", "6789"}};
    EXPECT_EQ(d.fields, expected);
    EXPECT_EQ(d.bits, 96u);
    ASSERT_TRUE(Decode("FB342CDE795211411234538566CB0AFC4000", d));
    expected = {{"gtin", "79521141123453"}, {"serial", "32a/b"}, {"expirationDate", "220630"}};
    EXPECT_EQ(d.fields, expected);
    EXPECT_EQ(d.bits, 131u);
}

TEST(CodecEncode, SmallestSchemeThatHoldsTheValues) {
    struct Case {
        const char* uri;
        const char* scheme;
    };
    const Case kCases[] = {
        {"urn:epc:id:sgtin:0614141.812345.6789", "SGTIN-96"},
        {"urn:epc:id:sgtin:0614141.812345.06789", "SGTIN-198"},
        {"urn:epc:id:sgtin:0614141.812345.274877906944", "SGTIN-198"},
        {"urn:epc:id:sgln:0614141.12345.0", "SGLN-96"},
        {"urn:epc:id:giai:0614141.A1", "GIAI-202"},
        {"urn:epc:id:cpi:0614141.5PQ7%2FZ43.12345", "CPI-var"},
        {"urn:epc:id:gdti:0614141.12345.ABC", "GDTI-174"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.uri);
        Encoded e;
        std::string error;
        ASSERT_TRUE(Encode(c.uri, {}, e, error)) << error;
        EXPECT_EQ(e.scheme, c.scheme);
    }
    // A named scheme that cannot hold the value is refused, not replaced.
    EncodeOptions options;
    options.scheme = "SGTIN-96";
    Encoded e;
    std::string error;
    EXPECT_FALSE(Encode("urn:epc:id:sgtin:0614141.812345.06789", options, e, error));
    EXPECT_NE(error.find("leading zeros"), std::string::npos) << error;
    options.scheme = "SSCC-96";
    EXPECT_FALSE(Encode("urn:epc:id:sgtin:0614141.812345.6789", options, e, error));
    options.scheme = "SGTIN++";
    EXPECT_FALSE(Encode("(01)80614141123458(21)6789", options, e, error));
    EXPECT_NE(error.find("host"), std::string::npos) << error;
    // An element string without a company prefix length or a "+" scheme.
    EXPECT_FALSE(Encode("(01)80614141123458(21)6789", {}, e, error));
    EXPECT_NE(error.find("company prefix length"), std::string::npos) << error;
}

}  // namespace
}  // namespace zarn::epc
