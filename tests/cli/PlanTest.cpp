// What zarnctl asks the reader for: the inventory plan built from the
// arguments, and the single inventories that read one bank.
#include <gtest/gtest.h>

#include "ZarnReaderAPI.h"
#include "cli/Plan.h"

namespace zarn::cli {
namespace {

TEST(Plan, ModeDurationAndReconnect) {
    InventoryArgs a;
    EXPECT_FALSE(PlanInventory(a, false).continuous);
    a.duration = 5;
    InventoryPlan p = PlanInventory(a, false);
    EXPECT_TRUE(p.continuous);  // --duration implies continuous
    EXPECT_EQ(p.durationSeconds, 5);
    a.reconnect = true;
    EXPECT_TRUE(PlanInventory(a, false).reconnect);

    InventoryArgs single;
    single.reconnect = true;
    EXPECT_THROW(PlanInventory(single, false), BadArgument);
    single.mode = "single";
    single.duration = 1;
    single.reconnect = false;
    EXPECT_THROW(PlanInventory(single, false), BadArgument);
}

TEST(Plan, FormatFollowsTheTerminal) {
    InventoryArgs a;
    EXPECT_EQ(PlanInventory(a, true).format, Format::kTable);
    EXPECT_TRUE(PlanInventory(a, true).live);
    EXPECT_EQ(PlanInventory(a, false).format, Format::kJsonl);
    EXPECT_FALSE(PlanInventory(a, false).live);
    a.format = "csv";
    EXPECT_EQ(PlanInventory(a, true).format, Format::kCsv);
}

TEST(Plan, ReadsAndTheirAddresses) {
    InventoryArgs a;
    a.user = "2:4";
    a.reserved = "0:2";
    a.tidLen = 6;
    InventoryPlan p = PlanInventory(a, false);
    EXPECT_EQ(p.readType, ZR_READ_EPC_TID_USER_RESERVED);
    EXPECT_EQ(p.lengths[ZR_INDEX_TID], 6);
    EXPECT_EQ(p.startAddrs[ZR_INDEX_USER], 2);
    EXPECT_EQ(p.lengths[ZR_INDEX_USER], 4);
    EXPECT_EQ(p.startAddrs[ZR_INDEX_RESERVED], 0);
    EXPECT_EQ(p.lengths[ZR_INDEX_RESERVED], 2);

    InventoryArgs byTid;
    byTid.uniqueGiven = true;
    byTid.unique = "tid";
    InventoryPlan t = PlanInventory(byTid, false);
    EXPECT_TRUE(t.uniqueByTid);
    EXPECT_EQ(t.readType, ZR_READ_EPC_TID);  // de-duplicating by TID reads it

    InventoryArgs iso;
    iso.iso6B = true;
    iso.read = "user";
    EXPECT_EQ(PlanInventory(iso, false).readType, ZR_READ_EPC_USER);
    iso.read = "tid";
    EXPECT_THROW(PlanInventory(iso, false), BadArgument);
}

TEST(BankRead, EachBankAsksForItsWords) {
    struct Case {
        BankRead bank;
        bool withTid;
        int readType;
        int32_t starts[ZR_READ_ARRAY_SIZE];
        int32_t lengths[ZR_READ_ARRAY_SIZE];
    } cases[] = {
        {{ZR_AREA_EPC, 0, 6}, false, ZR_READ_EPC, {-1, -1, -1, -1}, {-1, -1, -1, -1}},
        {{ZR_AREA_EPC, 2, 2}, true, ZR_READ_EPC_TID, {-1, -1, -1, -1}, {-1, -1, -1, -1}},
        // TID reads start at word 0: up to the last word wanted.
        {{ZR_AREA_TID, 2, 4}, false, ZR_READ_EPC_TID, {-1, -1, -1, -1}, {-1, 6, -1, -1}},
        {{ZR_AREA_TID, 0, -1}, true, ZR_READ_EPC_TID, {-1, -1, -1, -1}, {-1, -1, -1, -1}},
        {{ZR_AREA_USER, 3, 4}, false, ZR_READ_EPC_USER, {-1, -1, 3, -1}, {-1, -1, 4, -1}},
        {{ZR_AREA_USER, 0, 2}, true, ZR_READ_EPC_TID_USER, {-1, -1, 0, -1}, {-1, -1, 2, -1}},
        {{ZR_AREA_RESERVED, 2, 2}, false, ZR_READ_EPC_RESERVED, {-1, -1, -1, 2}, {-1, -1, -1, 2}},
        {{ZR_AREA_RESERVED, 0, 4},
         true,
         ZR_READ_EPC_TID_RESERVED,
         {-1, -1, -1, 0},
         {-1, -1, -1, 4}},
    };
    for (const Case& c : cases) {
        InventoryPlan p;
        p.continuous = true;
        PlanBankRead(c.bank, c.withTid, p);
        SCOPED_TRACE(testing::Message() << "area " << c.bank.area << " with TID " << c.withTid);
        EXPECT_FALSE(p.continuous);
        EXPECT_EQ(p.readType, c.readType);
        for (int i = 0; i < ZR_READ_ARRAY_SIZE; ++i) {
            EXPECT_EQ(p.startAddrs[i], c.starts[i]) << i;
            EXPECT_EQ(p.lengths[i], c.lengths[i]) << i;
        }
    }
}

TEST(BankRead, DataIsCutFromTheFieldThatCarriesIt) {
    TagRecord r;
    r.epc = "E2000000111122223333";
    r.tid = "E2801130AAAABBBBCCCC";
    r.user = "00112233";
    r.reserved = "0000000012345678";
    EXPECT_EQ(BankData(r, {ZR_AREA_EPC, 0, -1}), r.epc);
    EXPECT_EQ(BankData(r, {ZR_AREA_EPC, 2, 2}), "11112222");
    EXPECT_EQ(BankData(r, {ZR_AREA_TID, 2, 3}), "AAAABBBBCCCC");
    EXPECT_EQ(BankData(r, {ZR_AREA_USER, 7, 2}), "00112233");  // read from its start word
    EXPECT_EQ(BankData(r, {ZR_AREA_RESERVED, 0, 4}), r.reserved);
    EXPECT_EQ(BankData(r, {ZR_AREA_EPC, 9, 2}), "");  // past the end
}

}  // namespace
}  // namespace zarn::cli
