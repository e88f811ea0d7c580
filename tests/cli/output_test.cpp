// zarnctl's output: records as JSON lines and CSV rows, the tag table.
#include "output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

namespace zarnctl {
namespace {

ZR_TAG MakeTag(const char* epc, int antenna, const char* time) {
    ZR_TAG tag{};
    tag.tagType = ZR_TAG_EPC;
    std::strcpy(tag.connectString, "127.0.0.1:9090");
    tag.connectStringLen = 14;
    std::strcpy(tag.epc, epc);
    tag.epcLen = static_cast<int32_t>(std::strlen(epc));
    std::strcpy(tag.pc, "3000");
    tag.pcLen = 4;
    tag.antenna = static_cast<uint8_t>(antenna);
    tag.param1 = 200;
    std::strcpy(tag.time, time);
    tag.timeLen = static_cast<int32_t>(std::strlen(time));
    return tag;
}

TEST(Record, CopiesWithinTheFieldWhateverTheCountSays) {
    ZR_TAG tag = MakeTag("E200", 2, "2024-05-01 12:30:00.000");
    tag.epcLen = 100000;                        // a count past the field
    std::memset(tag.tid, 'A', sizeof tag.tid);  // no terminator
    tag.tidLen = 1024;
    TagRecord r = TagRecord::FromTag(tag);
    EXPECT_EQ(r.epc, "E200");
    EXPECT_EQ(r.tid.size(), 1024u);
    EXPECT_EQ(r.antenna, 2);
}

TEST(Record, JsonLineHasEveryField) {
    TagRecord r = TagRecord::FromTag(MakeTag("E200AB", 3, "2024-05-01 12:30:00.000"));
    nlohmann::json j = nlohmann::json::parse(JsonLine(r));
    EXPECT_EQ(j["connection"], "127.0.0.1:9090");
    EXPECT_EQ(j["type"], "epc");
    EXPECT_EQ(j["epc"], "E200AB");
    EXPECT_EQ(j["pc"], "3000");
    EXPECT_EQ(j["tid"], "");
    EXPECT_EQ(j["antenna"], 3);
    EXPECT_EQ(j["rssi"], 200);
    EXPECT_EQ(j["time"], "2024-05-01 12:30:00.000");
    EXPECT_EQ(JsonLine(r).find('\n'), std::string::npos);
}

TEST(Record, CsvRowMatchesTheHeader) {
    TagRecord r = TagRecord::FromTag(MakeTag("E200AB", 3, "2024-05-01 12:30:00.000"));
    EXPECT_EQ(CsvHeader(), "connection,type,epc,pc,tid,user,reserved,antenna,rssi,time");
    EXPECT_EQ(CsvRow(r), "127.0.0.1:9090,epc,E200AB,3000,,,,3,200,2024-05-01 12:30:00.000");
    r.connection = "a,\"b\"";
    EXPECT_EQ(CsvRow(r).rfind("\"a,\"\"b\"\"\",", 0), 0u);
}

TEST(Record, HostTimeWhenTheReaderSentNone) {
    TagRecord r = TagRecord::FromTag(MakeTag("E2", 1, ""));
    EXPECT_EQ(r.TimeText().size(), 23u);  // YYYY-MM-DD hh:mm:ss.mmm
}

TEST(Table, CountsRowsAndRendersHeader) {
    TagTable table(false, "EPC");
    EXPECT_TRUE(table.Add(TagRecord::FromTag(MakeTag("E201", 1, "2024-05-01 12:30:00.000"))));
    EXPECT_TRUE(table.Add(TagRecord::FromTag(MakeTag("E202", 1, "2024-05-01 12:30:00.100"))));
    EXPECT_FALSE(table.Add(TagRecord::FromTag(MakeTag("E201", 4, "2024-05-01 12:30:00.200"))));
    ASSERT_EQ(table.Rows().size(), 2u);
    EXPECT_EQ(table.Rows()[0].count, 2u);
    EXPECT_EQ(table.Rows()[0].antenna, 4);
    EXPECT_EQ(table.Rows()[0].time, "2024-05-01 12:30:00.200");
    EXPECT_EQ(table.TotalReads(), 3u);

    std::vector<std::string> lines = table.Render(2.0, 10);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "elapsed 2.0 s  reads 3  rate 1.5/s  tags 2");
    EXPECT_EQ(lines[1].rfind("EPC ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("E201 ", 0), 0u);
    EXPECT_NE(lines[2].find(" 2    4  2024-05-01 12:30:00.200"), std::string::npos) << lines[2];

    std::vector<std::string> cut = table.Render(2.0, 1);
    ASSERT_EQ(cut.size(), 4u);
    EXPECT_EQ(cut[3], "... 1 more tags");
}

TEST(Table, KeysByTidAnd6BByUid) {
    TagTable byTid(true, "TID");
    ZR_TAG a = MakeTag("E201", 1, "t");
    std::strcpy(a.tid, "AAAA");
    a.tidLen = 4;
    ZR_TAG b = MakeTag("E202", 1, "t");  // EPC rewritten, same chip
    std::strcpy(b.tid, "AAAA");
    b.tidLen = 4;
    byTid.Add(TagRecord::FromTag(a));
    byTid.Add(TagRecord::FromTag(b));
    EXPECT_EQ(byTid.Rows().size(), 1u);

    ZR_TAG u = MakeTag("", 1, "t");
    u.tagType = ZR_TAG_6B;
    std::strcpy(u.tid, "0102030405060708");
    u.tidLen = 16;
    EXPECT_EQ(TagRecord::FromTag(u).Key(false), "0102030405060708");
}

}  // namespace
}  // namespace zarnctl
