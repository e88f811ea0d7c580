// What a reader publishes: the EPC patterns, GTINs and company prefixes of
// its section, the inventory's own match, and the GS1 names of decoded
// EPCs in records and events.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gateway/Config.h"
#include "gateway/EpcNames.h"
#include "gateway/Payload.h"
#include "gateway/Presence.h"
#include "gateway/TagFilter.h"
#include "gateway/Validate.h"

namespace zarn::gateway {
namespace {

using Json = nlohmann::json;

// urn:epc:id:sgtin:0614141.812345.6789, GTIN 80614141123458.
const std::string kSgtinA = "3074257BF7194E4000001A85";
// urn:epc:id:sgtin:096736.0064300.1848483854, GTIN 00967360643004.
const std::string kSgtinB = "30185E78003ECB006E2DA00E";
// urn:epc:id:sscc:061414123456.12345.
const std::string kSscc = "31003932449F003039000000";
// SGTIN+ (no URI): (01)79521141123453(21)32a/b.
const std::string kSgtinPlus = "F73795211411234538566CB0AFC4";
const std::string kNotGs1 = "E20000000000000000000A01";

ReaderConfig ReaderOf(const std::string& keys) {
    Config c = ParseConfig("[[reader]]\nid = \"r1\"\nconnection = \"127.0.0.1:9090\"\n" + keys,
                           "gw.toml", false, [](const char*) -> const char* { return nullptr; });
    return c.readers.at(0);
}

TEST(GatewayEpcPattern, PrefixesAndBitsAtAnOffset) {
    struct Case {
        const char* pattern;
        std::string epc;
        bool matches;
    };
    const Case cases[] = {
        {"E2", kNotGs1, true},
        {"e200", kNotGs1, true},
        {"E201", kNotGs1, false},
        {"30", kSgtinA, true},
        // The SGTIN-96 header is the first byte: 0x30.
        {"0:8:30", kSgtinA, true},
        {"0:8:31", kSgtinA, false},
        // The filter value: 3 bits from bit 8 (0x74 = 011 101 00: filter 3,
        // partition 5). A nibble of data is padded; only its first bits count.
        {"8:3:6", kSgtinA, true},   // 0110: 011
        {"8:3:7", kSgtinA, true},   // 0111: 011 as well
        {"8:3:4", kSgtinA, false},  // 0100: 010
        {"11:3:A", kSgtinA, true},  // 1010: 101
        {"11:3:8", kSgtinA, false},
        {"88:8:85", kSgtinA, true},  // the last byte
        {"89:7:0A", kSgtinA, true},  // its last seven bits: 000 0101
        {"89:7:0C", kSgtinA, false},
        {"89:8:0A", kSgtinA, false},  // past the end: 89 + 8 > 96
        {"0:96:3074257BF7194E4000001A85", kSgtinA, true},
        {"0:96:3074257BF7194E4000001A84", kSgtinA, false},
        {"0:95:3074257BF7194E4000001A84", kSgtinA, true},  // the last bit is not compared
        {"30", "3", false},                                // an EPC shorter than the prefix
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(EpcPattern::Parse(c.pattern, "epc_include").Matches(c.epc), c.matches);
    }
}

TEST(GatewayEpcPattern, BadPatternsAreRefusedWithTheReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"E2G0", "hex"},
        {"0:8", "neither a hex prefix"},
        {"0:8:30:1", "neither a hex prefix"},
        {"0:0:30", "bit count"},
        {"0:9:30", "bit count"},  // more bits than the data holds
        {"x:8:30", "start bit"},
        {"5000:8:30", "start bit"},
        {"0:8:3Z", "data"},
    };
    for (auto [text, reason] : cases) {
        SCOPED_TRACE(text);
        try {
            EpcPattern::Parse(text, "epc_include");
            ADD_FAILURE() << "accepted";
        } catch (const BadValue& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
    }
}

TEST(GatewayEpcPattern, TextGivesBackWhatParseTakes) {
    for (const char* text : {"E280", "0:8:30", "8:3:60", "11:3:A0"}) {
        EXPECT_EQ(EpcPattern::Parse(EpcPattern::Parse(text, "x").Text(), "x").Text(),
                  EpcPattern::Parse(text, "x").Text());
    }
    EXPECT_EQ(EpcPattern::Parse("0:8:30", "x").Text(), "0:8:30");
}

TEST(GatewayTagFilter, EveryKeyMustLetTheReportPass) {
    struct Case {
        const char* name;
        std::string keys;
        std::string epc;
        int rssi;
        bool passes;
    };
    const Case cases[] = {
        {"no filter", "", kNotGs1, 0, true},
        {"rssi floor below", "rssi_min = 100\n", kNotGs1, 99, false},
        {"rssi floor at", "rssi_min = 100\n", kNotGs1, 100, true},
        {"prefix included", "epc_include = [\"E2\"]\n", kNotGs1, 0, true},
        {"prefix not included", "epc_include = [\"30\"]\n", kNotGs1, 0, false},
        {"one of the list is enough", "epc_include = [\"30\", \"0:4:E\"]\n", kNotGs1, 0, true},
        {"excluded by bits", "epc_exclude = [\"8:3:6\"]\n", kSgtinA, 0, false},
        {"exclusion wins", "epc_include = [\"30\"]\nepc_exclude = [\"0:8:30\"]\n", kSgtinA, 0,
         false},
        {"not excluded", "epc_exclude = [\"0:8:31\"]\n", kSgtinA, 0, true},
        {"gtin listed", "gtin = [\"80614141123458\"]\n", kSgtinA, 0, true},
        {"gtin of 13 digits", "gtin = [\"0967360643004\"]\n", kSgtinB, 0, true},
        {"gtin not listed", "gtin = [\"80614141123458\"]\n", kSgtinB, 0, false},
        {"gtin of a + scheme", "gtin = [\"79521141123453\"]\n", kSgtinPlus, 0, true},
        {"gtin of an SSCC: none", "gtin = [\"80614141123458\"]\n", kSscc, 0, false},
        {"gtin of a non-GS1 EPC", "gtin = [\"80614141123458\"]\n", kNotGs1, 0, false},
        {"company of an SGTIN", "company_prefix = [\"0614141\"]\n", kSgtinA, 0, true},
        {"company of an SSCC", "company_prefix = [\"061414123456\"]\n", kSscc, 0, true},
        {"company of a + scheme", "company_prefix = [\"9521141\"]\n", kSgtinPlus, 0, true},
        {"another company", "company_prefix = [\"0614141\"]\n", kSgtinB, 0, false},
        {"company and gtin both hold",
         "company_prefix = [\"0614141\"]\ngtin = [\"80614141123458\"]\n", kSgtinA, 0, true},
        {"company holds, gtin not", "company_prefix = [\"096736\"]\ngtin = [\"80614141123458\"]\n",
         kSgtinB, 0, false},
        {"gtin and rssi", "gtin = [\"80614141123458\"]\nrssi_min = 50\n", kSgtinA, 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderConfig r = ReaderOf(c.keys);
        EpcNames names = NamesOf(c.epc, "");
        EXPECT_EQ(Passes(r.filter, c.epc, c.rssi, r.filter.NeedsNames() ? &names : nullptr),
                  c.passes);
    }
    // Without the names a GS1 identity cannot match.
    ReaderConfig r = ReaderOf("gtin = [\"80614141123458\"]\n");
    EXPECT_TRUE(r.filter.NeedsNames());
    EXPECT_FALSE(Passes(r.filter, kSgtinA, 0, nullptr));
    EXPECT_FALSE(ReaderOf("epc_include = [\"E2\"]\n").filter.NeedsNames());
}

TEST(GatewayTagFilter, BadFilterKeysAreRefusedWithTheReason) {
    const std::pair<std::string, const char*> cases[] = {
        {"epc_include = \"E2\"\n", "must be a list"},
        {"epc_include = [1]\n", "must list strings"},
        {"epc_exclude = [\"0:9:30\"]\n", "epc_exclude bit count"},
        {"gtin = [\"80614141123459\"]\n", "check digit 9; its digits give 8"},
        {"gtin = [\"123456789\"]\n", "8, 12, 13 or 14 digits"},
        {"gtin = [\"8061414112345X\"]\n", "is not 8 to 14 digits"},
        {"company_prefix = [\"06141\"]\n", "is not 6 to 12 digits"},
        {"inventory_match = \"epc:0\"\n", "is not AREA:START:HEX"},
        {"inventory_match = \"kill:0:30\"\n", "area"},
        {"inventory_match = \"epc:0:9:30\"\n", "bit count"},
        {"inventory_match = \"epc:0:" + std::string(62, 'A') + "\"\n", "at most 30 bytes"},
        {"decode = \"yes\"\n", "must be true or false"},
    };
    for (const auto& [keys, reason] : cases) {
        SCOPED_TRACE(keys);
        try {
            ReaderOf(keys);
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
    }
}

TEST(GatewayTagFilter, TheInventoryMatchBecomesTheLibrarysText) {
    const std::pair<const char*, const char*> cases[] = {
        {"epc:0:3034", "1,0,16,3034"}, {"epc:8:3:6", "1,8,3,60"}, {"tid:0:E280", "2,0,16,E280"},
        {"user:16:8:ab", "3,16,8,AB"}, {"epc:0:E", "1,0,8,E0"},  // an odd digit is padded; the bit
                                                                 // count follows the data
    };
    for (auto [text, library] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ReaderOf(std::string("inventory_match = \"") + text + "\"\n").inventoryMatch,
                  library);
    }
    EXPECT_EQ(ReaderOf("").inventoryMatch, "");
}

TEST(GatewayEpcNames, UrisAndElementStringsThroughTheCodec) {
    struct Case {
        std::string epc, pc, uri, gs1;
    };
    const Case cases[] = {
        {kSgtinA, "3000", "urn:epc:id:sgtin:0614141.812345.6789", "(01)80614141123458(21)6789"},
        {kSgtinA, "", "urn:epc:id:sgtin:0614141.812345.6789", "(01)80614141123458(21)6789"},
        // The PC word's toggle bit: not a GS1 numbering, whatever the bits say.
        {kSgtinA, "3100", "", ""},
        // A PC word longer than the EPC reported: the EPC whole.
        {kSgtinA, "4000", "urn:epc:id:sgtin:0614141.812345.6789", "(01)80614141123458(21)6789"},
        {kSscc, "3000", "urn:epc:id:sscc:061414123456.12345", "(00)106141412345623458"},
        {kSgtinPlus, "", "", "(01)79521141123453(21)32a/b"},
        {kNotGs1, "3000", "", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.epc + " pc " + c.pc);
        EpcNames n = NamesOf(c.epc, c.pc);
        EXPECT_TRUE(n.decoded);
        EXPECT_EQ(n.uri, c.uri);
        EXPECT_EQ(n.gs1, c.gs1);
    }
}

TEST(GatewayEpcNames, GtinAndCompanyPrefixOfEachKey) {
    struct Case {
        const char* gs1;
        const char* gtin;
        const char* company;  // a prefix that holds
        const char* notCompany;
    };
    const Case cases[] = {
        {"(01)80614141123458(21)6789", "80614141123458", "0614141", "8061414"},
        {"(01)79521141123453(21)32a/b(17)220630", "79521141123453", "9521141", "7952114"},
        {"(8006)001234567890120000(21)274877906943", "00123456789012", "012345678901", "0012345"},
        {"(00)106141412345623458", "", "061414123456", "106141"},
        {"(414)0614111234560(254)2199023255551", "", "061411123456", "614111"},
        {"(8003)006141411324540", "", "061414113245", "006141"},
        {"(8004)06141411ABc/D", "", "06141411", "6141411"},
        {"(8018)012345678901012342", "", "0123456789", "1234567"},
        {"(253)0614141123452ABCD1234/", "", "0614141", "6141411"},
        {"(255)40123456789010", "", "401234", "012345"},
        {"(8010)95211415PQ7/Z43(8011)12345", "", "95211415", "5211415"},
        {"", "", "", "0614141"},
        {"not an element string", "", "", "0614141"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gs1);
        EXPECT_EQ(GtinOf(c.gs1), c.gtin);
        if (*c.company) {
            EXPECT_TRUE(HasCompanyPrefix(c.gs1, c.company));
        }
        EXPECT_FALSE(HasCompanyPrefix(c.gs1, c.notCompany));
    }
}

TEST(GatewayEpcNames, RecordsAndEventsCarryThemWhenDecodedNullWhereThereIsNone) {
    TagRecord gs1, other, plain;
    gs1.epc = kSgtinA;
    gs1.names = NamesOf(kSgtinA, "3000");
    other.epc = kNotGs1;
    other.names = NamesOf(kNotGs1, "3000");
    plain.epc = kSgtinA;  // not decoded
    Json batch = Json::parse(TagBatchJson("gw", "r1", 1, {gs1, other, plain}));
    const Json& r = batch["records"];
    EXPECT_EQ(r[0]["uri"], "urn:epc:id:sgtin:0614141.812345.6789");
    EXPECT_EQ(r[0]["gs1"], "(01)80614141123458(21)6789");
    ASSERT_TRUE(r[1].contains("uri"));
    EXPECT_TRUE(r[1]["uri"].is_null());
    EXPECT_TRUE(r[1]["gs1"].is_null());
    EXPECT_FALSE(r[2].contains("uri"));
    EXPECT_FALSE(r[2].contains("gs1"));

    // Presence keeps the names of a tag's first read for all its events;
    // the unique summary those of the interval's first read.
    Presence presence(Presence::Options{});
    std::vector<PresenceEvent> events;
    presence.Read(kSgtinA, 1, 100, 1000, events, &gs1.names);
    presence.Read(kSgtinA, 1, 100, 2000, events, nullptr);
    presence.Tick(100000, events);
    ASSERT_EQ(events.size(), 2u);
    for (const PresenceEvent& e : events) {
        Json j = Json::parse(PresenceEventJson("gw", "r1", e, 0));
        EXPECT_EQ(j["uri"], "urn:epc:id:sgtin:0614141.812345.6789") << j;
        EXPECT_EQ(j["gs1"], "(01)80614141123458(21)6789") << j;
    }
    UniqueWindow unique;
    unique.Read(kSgtinA, 1, 100, 1000, &gs1.names);
    unique.Read(kNotGs1, 1, 100, 1000, &other.names);
    unique.Read(kSgtinA, 1, 100, 1500);
    Json summary = Json::parse(UniqueJson("gw", "r1", 1, 0, 2000, unique.Take()));
    EXPECT_EQ(summary["records"][0]["uri"], "urn:epc:id:sgtin:0614141.812345.6789");
    EXPECT_EQ(summary["records"][0]["reads"], 2);
    EXPECT_TRUE(summary["records"][1]["uri"].is_null());
}

}  // namespace
}  // namespace zarn::gateway
