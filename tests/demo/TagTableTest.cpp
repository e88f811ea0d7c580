#include <gtest/gtest.h>

#include <cstring>

#include "demo/core/TagTable.h"

namespace zarn::demo {
namespace {

TagRecord Record(const std::string& epc, const std::string& tid = {}, const std::string& time = {},
                 int antenna = 1, int rssi = 200) {
    TagRecord r;
    r.epc = epc;
    r.tid = tid;
    r.time = time;
    r.antenna = antenna;
    r.rssi = rssi;
    return r;
}

TEST(TagTable, MergesByEpcIgnoringCaseAndTheOtherBanksExactly) {
    TagTable table;
    const std::string epc = "E2801130200020A1B2C3D4E5";
    struct Case {
        TagRecord record;
        size_t row;
        bool added;
        uint32_t count;
    } cases[] = {
        {Record(epc, "E280", "t1"), 0, true, 1},
        {Record(epc, "E280", "t2"), 0, false, 2},
        {Record("e2801130200020a1b2c3d4e5", "E280", "t3"), 0, false, 3},  // EPC case
        {Record(epc, "e280"), 1, true, 1},                                // TID exactly
        {Record(epc.substr(0, 8), "E280"), 2, true, 1},                   // a prefix is new
        {Record(epc, "E280", "t4", 3, 150), 0, false, 4},
    };
    for (const Case& c : cases) {
        const TagTable::Merged m = table.Merge(c.record);
        EXPECT_EQ(m.row, c.row) << c.record.epc << "/" << c.record.tid;
        EXPECT_EQ(m.added, c.added) << c.record.epc << "/" << c.record.tid;
        EXPECT_EQ(table.Row(m.row).count, c.count);
    }
    TagRecord user = Record(epc, "E280");
    user.user = "0011";
    EXPECT_TRUE(table.Merge(user).added);
    ASSERT_EQ(table.Size(), 4u);
    const TagRow& row = table.Row(0);
    EXPECT_EQ(row.firstSeen, "t1");  // the first read's time stays
    EXPECT_EQ(row.lastSeen, "t4");
    EXPECT_EQ(row.antenna, 3);  // the latest read's
    EXPECT_EQ(row.rssi, 150);
    EXPECT_EQ(table.Find(epc, "E280", "", ""), 0);
    EXPECT_EQ(table.Find(epc, "E281", "", ""), -1);
    table.Clear();
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_EQ(table.Find(epc, "E280", "", ""), -1);
}

TEST(TagTable, ReplaceEpcRekeysTheRow) {
    TagTable table;
    table.Merge(Record("AAAA", "E280"));
    table.Merge(Record("BBBB"));
    table.ReplaceEpc(0, "CCCC");
    EXPECT_EQ(table.Row(0).epc, "CCCC");
    EXPECT_EQ(table.Find("AAAA", "E280", "", ""), -1);
    // A read of the new EPC counts on the same row.
    const TagTable::Merged m = table.Merge(Record("cccc", "E280"));
    EXPECT_FALSE(m.added);
    EXPECT_EQ(m.row, 0u);
    EXPECT_EQ(table.Row(0).count, 2u);
    // The old EPC is a new tag now.
    EXPECT_TRUE(table.Merge(Record("AAAA", "E280")).added);
}

TEST(TagTable, ColumnsFilledFollowTheReads) {
    TagTable table;
    for (int c = 0; c < kColumns; ++c) EXPECT_FALSE(table.ColumnFilled(c)) << c;
    table.Merge(Record("E200"));
    EXPECT_TRUE(table.ColumnFilled(kColEPC));
    EXPECT_FALSE(table.ColumnFilled(kColTID));
    EXPECT_FALSE(table.ColumnFilled(kColUserData));
    EXPECT_FALSE(table.ColumnFilled(kColTime));
    EXPECT_TRUE(table.ColumnFilled(kColCount));  // numbers show once a row exists
    table.Merge(Record("E201", "E280", "2026-01-01 10:00:00.000"));
    EXPECT_TRUE(table.ColumnFilled(kColTID));
    EXPECT_TRUE(table.ColumnFilled(kColTime));
    EXPECT_TRUE(table.ColumnFilled(kColFirstSeen));
    table.Clear();
    EXPECT_FALSE(table.ColumnFilled(kColTID));
}

TEST(TagTable, SortFilterAndCells) {
    TagRow a{"E201", "E2801111", "", "", 2, 1, 150, "", ""};
    TagRow b{"e202", "E2802222", "", "", 10, 4, 220, "", ""};
    EXPECT_LT(CompareRows(a, b, kColCount), 0);  // 2 < 10 as numbers, not text
    EXPECT_GT(CompareRows(b, a, kColRssi), 0);
    EXPECT_LT(CompareRows(a, b, kColEPC), 0);  // ignoring case
    EXPECT_EQ(CompareRows(a, a, kColTID), 0);
    struct Case {
        const char* filter;
        bool a, b;
    } cases[] = {{"", true, true},
                 {"e20", true, true},
                 {"E202", false, true},
                 {"1111", true, false},
                 {"zz", false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(RowMatches(a, c.filter), c.a) << c.filter;
        EXPECT_EQ(RowMatches(b, c.filter), c.b) << c.filter;
    }
    EXPECT_EQ(CellText(b, kColCount), "10");
    EXPECT_EQ(CellText(b, kColAntenna), "4");
    EXPECT_STREQ(ColumnHeading(kColRssi), "RSSI (0-255)");
    EXPECT_STREQ(ColumnHeading(kColFirstSeen), "First seen");
}

TEST(TagTable, Gs1ColumnDecodedWhenTheRowIsMade) {
    TagTable table;
    // A chip maker's numbering and an unprogrammed tag: the column stays
    // empty and hidden.
    table.Merge(Record("E2801130200020A1B2C3D4E5"));
    table.Merge(Record("000000000000000000000000"));
    EXPECT_FALSE(table.ColumnFilled(kColGs1));
    EXPECT_EQ(CellText(table.Row(0), kColGs1), "");
    // An SGTIN-96 read with its PC word.
    TagRecord sgtin = Record("3074257BF7194E4000001A85");
    sgtin.pc = "3000";
    const TagTable::Merged m = table.Merge(sgtin);
    ASSERT_TRUE(m.added);
    EXPECT_TRUE(table.ColumnFilled(kColGs1));
    EXPECT_EQ(CellText(table.Row(m.row), kColGs1), "urn:epc:id:sgtin:0614141.812345.6789");
    // The same EPC with the toggle bit set is an ISO numbering, not GS1;
    // its row (another TID) says so.
    TagRecord iso = Record("3074257BF7194E4000001A85", "E280");
    iso.pc = "3100";
    EXPECT_EQ(table.Row(table.Merge(iso).row).gs1, "");
    // A write turns a row into an SSCC, and another back into no GS1 EPC.
    table.ReplaceEpc(0, "3114257BF4499602D2000000");
    EXPECT_EQ(table.Row(0).gs1, "urn:epc:id:sscc:0614141.1234567890");
    table.ReplaceEpc(m.row, "E200");
    EXPECT_EQ(table.Row(m.row).gs1, "");
    // The filter finds tags by what they name: a company prefix.
    EXPECT_TRUE(RowMatches(table.Row(0), "0614141"));
    EXPECT_FALSE(RowMatches(table.Row(1), "0614141"));
    EXPECT_STREQ(ColumnHeading(kColGs1), "GS1");
    EXPECT_FALSE(NumericColumn(kColGs1));
    table.Clear();
    EXPECT_FALSE(table.ColumnFilled(kColGs1));
}

TEST(TagTable, CopyTagRecordStopsAtLengthsAndFields) {
    ZR_TAG tag{};
    tag.tagType = ZR_TAG_EPC;
    std::memcpy(tag.epc, "E2001234", 8);
    tag.epcLen = 4;                             // the length holds
    std::memset(tag.tid, 'A', sizeof tag.tid);  // no terminator: the field's end holds
    tag.tidLen = 5000;
    std::memcpy(tag.userData, "0011", 4);
    std::memcpy(tag.pc, "3000", 4);
    tag.pcLen = 4;
    tag.userDataLen = -3;  // negative: empty
    tag.antenna = 7;
    tag.param1 = 199;
    const TagRecord r = CopyTagRecord(tag);
    EXPECT_EQ(r.epc, "E200");
    EXPECT_EQ(r.tid.size(), sizeof tag.tid);
    EXPECT_TRUE(r.user.empty());
    EXPECT_EQ(r.antenna, 7);
    EXPECT_EQ(r.rssi, 199);
    EXPECT_EQ(r.pc, "3000");
}

}  // namespace
}  // namespace zarn::demo
