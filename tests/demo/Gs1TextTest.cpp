// The GS1 column's name for an EPC and the write dialog's encoding rule.
// Expected values are the worked examples of the GS1 EPC Tag Data Standard
// and the rows of tests/data/gs1-tds-vectors.tsv, not this codec's output.
#include <gtest/gtest.h>

#include "demo/core/Gs1Text.h"

namespace zarn::demo {
namespace {

TEST(Gs1Text, NameOfAnEpcOrNothing) {
    struct Case {
        const char* epc;
        const char* pc;
        const char* name;
    } cases[] = {
        // SGTIN-96, the standard's worked example, in either case.
        {"3074257BF7194E4000001A85", "", "urn:epc:id:sgtin:0614141.812345.6789"},
        {"3074257bf7194e4000001a85", "", "urn:epc:id:sgtin:0614141.812345.6789"},
        {"3066C4409047E140075BCD15", "", "urn:epc:id:sgtin:95060001343.05.123456789"},
        // SSCC-96 and GRAI-96.
        {"3114257BF4499602D2000000", "", "urn:epc:id:sscc:0614141.1234567890"},
        {"3300393243FF740000000000", "", "urn:epc:id:grai:061414113245..0"},
        // SGTIN-198: a string serial, percent-escaped in the URI.
        {"3674257BF6B7A659B2C2BF100000000000000000000000000000", "",
         "urn:epc:id:sgtin:0614141.712345.32a%2Fb"},
        // An AI-based scheme has no URI: its element string names it.
        {"F73795211411234538566CB0AFC4", "", "(01)79521141123453(21)32a/b"},
        // Not GS1: a chip maker's numbering, unprogrammed, short, not hex.
        {"E2801130200020A1B2C3D4E5", "", ""},
        {"000000000000000000000000", "", ""},
        {"3074", "", ""},
        {"30", "", ""},
        {"", "", ""},
        {"XYZ0", "", ""},
        // The PC word sizes the EPC and may mark another numbering.
        {"3074257BF7194E4000001A85", "3000", "urn:epc:id:sgtin:0614141.812345.6789"},
        {"3074257BF7194E4000001A850000", "3000", "urn:epc:id:sgtin:0614141.812345.6789"},
        {"3074257BF7194E4000001A85", "3100", ""},  // toggle bit: an ISO numbering (AFI)
        {"3074257BF7194E4000001A85", "2000", ""},  // 4 words: too short for SGTIN-96
        {"3074257BF7194E4000001A85", "4000", ""},  // 8 words: more than the hex holds
        {"3074257BF7194E4000001A85", "zz", "urn:epc:id:sgtin:0614141.812345.6789"},
    };
    for (const Case& c : cases) EXPECT_EQ(Gs1Name(c.epc, c.pc), c.name) << c.epc << " pc " << c.pc;
}

TEST(Gs1Text, WhatCountsAsGs1Input) {
    struct Case {
        const char* text;
        bool gs1;
    } cases[] = {{"urn:epc:tag:sgtin-96:3.0614141.812345.6789", true},
                 {"URN:EPC:ID:SSCC:0614141.1234567890", true},
                 {"  (01)80614141123458(21)6789", true},
                 {"urn:", true},  // refused later, with the codec's reason
                 {"3074257BF7194E4000001A85", false},
                 {"", false},
                 {"urn", false},
                 {"01 80614141123458", false}};
    for (const Case& c : cases) EXPECT_EQ(IsGs1Input(c.text), c.gs1) << c.text;
}

TEST(Gs1Text, WriteDataFromHexOrGs1Input) {
    struct Case {
        const char* text;
        bool epcBank;
        Gs1Choices choices;
        const char* hex;  // nullptr: refused
        const char* scheme;
        unsigned words;
    } cases[] = {
        // Hex goes on exactly as typed; the library pads and checks it.
        {"1111222233334444AAAABBBB", true, {}, "1111222233334444AAAABBBB", "", 0},
        {"abc", true, {}, "abc", "", 0},
        {"12 34", false, {}, "12 34", "", 0},
        {"", true, {}, "", "", 0},
        // A tag URI carries its filter and scheme.
        {"urn:epc:tag:sgtin-96:3.0614141.812345.6789",
         true,
         {},
         "3074257BF7194E4000001A85",
         "SGTIN-96",
         6},
        {"  urn:epc:tag:sscc-96:2.0614141.1234567890\n",
         true,
         {},
         "3154257BF4499602D2000000",
         "SSCC-96",
         6},
        // A pure-identity URI takes the filter and scheme chosen.
        {"urn:epc:id:sgtin:0614141.812345.6789",
         true,
         {3, "SGTIN-96", -1},
         "3074257BF7194E4000001A85",
         "SGTIN-96",
         6},
        {"urn:epc:id:sgtin:0614141.812345.6789",
         true,
         {3, "", -1},
         "3074257BF7194E4000001A85",
         "SGTIN-96",
         6},
        {"urn:epc:id:sgtin:0614141.812345.6789",
         true,
         {1, "SGTIN-198", -1},
         "3634257BF7194E5B3770E4000000000000000000000000000000",
         "SGTIN-198",
         13},
        // An element string with the company prefix length, or a "+" scheme.
        {"(01)80614141123458(21)6789", true, {3, "", 7}, "3074257BF7194E4000001A85", "SGTIN-96", 6},
        {"(01)79521141123453(21)32a/b",
         true,
         {3, "SGTIN+", -1},
         "F73795211411234538566CB0AFC4",
         "SGTIN+",
         7},
        {"(00)095201234567891235", true, {0, "SSCC+", -1}, "F90095201234567891235000", "SSCC+", 6},
        // Refused: a rule of the standard broken, or the wrong bank.
        {"urn:epc:tag:sgtin-96:3.0614141.812345.06789", true, {}, nullptr, "", 0},
        {"urn:epc:tag:sgtin-96:8.0614141.812345.6789", true, {}, nullptr, "", 0},
        {"urn:epc:tag:sgtin-96:3.0614141.812345.274877906944", true, {}, nullptr, "", 0},
        {"(01)80614141123457(21)6789", true, {3, "", 7}, nullptr, "", 0},   // check digit
        {"(01)80614141123458(21)6789", true, {3, "", -1}, nullptr, "", 0},  // prefix length
        {"urn:epc:id:sgtin:0614141.812345.6789", true, {3, "SSCC-96", -1}, nullptr, "", 0},
        {"urn:epc:tag:sgtin-96:3.0614141.812345.6789", false, {}, nullptr, "", 0},
        {"urn:", true, {}, nullptr, "", 0},
    };
    for (const Case& c : cases) {
        const WriteData d = PrepareWriteData(c.text, c.epcBank, c.choices);
        if (c.hex == nullptr) {
            EXPECT_FALSE(d.ok) << c.text << " gave " << d.hex;
            EXPECT_FALSE(d.error.empty()) << c.text;
            EXPECT_TRUE(d.hex.empty()) << c.text;
            continue;
        }
        ASSERT_TRUE(d.ok) << c.text << ": " << d.error;
        EXPECT_EQ(d.hex, c.hex) << c.text;
        EXPECT_EQ(d.encoded, IsGs1Input(c.text)) << c.text;
        EXPECT_EQ(d.scheme, c.scheme) << c.text;
        EXPECT_EQ(d.words, c.words) << c.text;
        // The PC word's length field: the words in bits 15..11.
        EXPECT_EQ(d.pcBits, c.words << 11) << c.text;
        if (d.encoded) {
            EXPECT_EQ(d.hex.size(), 4 * c.words) << c.text;
        }
    }
}

TEST(Gs1Text, RefusalsSayWhichRule) {
    struct Case {
        const char* text;
        bool epcBank;
        Gs1Choices choices;
        const char* words;  // a part of the reason
    } cases[] = {
        {"urn:epc:tag:sgtin-96:8.0614141.812345.6789", true, {}, "filter"},
        {"(01)80614141123458(21)6789", true, {3, "", 3}, "company prefix length"},
        {"urn:epc:id:sgtin:0614141.812345.6789", true, {3, "SGTIN-97", -1}, "unknown scheme"},
        {"urn:epc:tag:sgtin-96:3.0614141.812345.6789", false, {}, "EPC bank"},
    };
    for (const Case& c : cases) {
        const WriteData d = PrepareWriteData(c.text, c.epcBank, c.choices);
        EXPECT_FALSE(d.ok) << c.text;
        EXPECT_NE(d.error.find(c.words), std::string::npos) << c.text << ": " << d.error;
        EXPECT_EQ(WriteDataPreview(d), d.error);
    }
}

TEST(Gs1Text, EveryOfferedSchemeIsKnownToTheCodec) {
    // A scheme the list offers must never be refused as unknown; whether the
    // value fits it is the codec's other question.
    for (const std::string& scheme : EncodableSchemes()) {
        const WriteData d =
            PrepareWriteData("urn:epc:id:sgtin:0614141.812345.6789", true, {1, scheme, -1});
        EXPECT_EQ(d.error.find("unknown scheme"), std::string::npos) << scheme << ": " << d.error;
    }
    EXPECT_EQ(EncodableSchemes().front(), "SGTIN-96");
}

TEST(Gs1Text, PreviewShowsHexSchemeAndPcLength) {
    const WriteData d = PrepareWriteData("urn:epc:tag:sgtin-96:3.0614141.812345.6789", true, {});
    EXPECT_EQ(WriteDataPreview(d),
              "EPC 3074257BF7194E4000001A85 (SGTIN-96, 6 words, PC length bits 3000)");
    EXPECT_EQ(WriteDataPreview(PrepareWriteData("1234", true, {})), "");
}

}  // namespace
}  // namespace zarn::demo
