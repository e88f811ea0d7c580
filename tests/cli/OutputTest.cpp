// zarnctl's output: records as JSON lines and CSV rows, status lines, the
// summary, the tag table.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "cli/Output.h"

namespace zarn::cli {
namespace {

// 2024-05-01T12:30:00.250Z on this host's clock.
const SystemTime kReceived = SystemTime(std::chrono::milliseconds(1714566600250LL));

ZR_TAG MakeTag(const char* epc, int antenna, const char* readerTime) {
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
    std::strcpy(tag.time, readerTime);
    tag.timeLen = static_cast<int32_t>(std::strlen(readerTime));
    return tag;
}

TagRecord Record(const char* epc, int antenna, const char* readerTime,
                 SystemTime received = kReceived) {
    return TagRecord::FromTag(MakeTag(epc, antenna, readerTime), received);
}

TEST(Record, CopiesWithinTheFieldWhateverTheCountSays) {
    ZR_TAG tag = MakeTag("E200", 2, "2024-05-01 12:30:00.000");
    tag.epcLen = 100000;                        // a count past the field
    std::memset(tag.tid, 'A', sizeof tag.tid);  // no terminator
    tag.tidLen = 1024;
    TagRecord r = TagRecord::FromTag(tag, kReceived);
    EXPECT_EQ(r.epc, "E200");
    EXPECT_EQ(r.tid.size(), 1024u);
    EXPECT_EQ(r.antenna, 2);
    EXPECT_EQ(r.param1, 200);
}

TEST(Record, UtcMillisecondsOfTheHostClock) {
    EXPECT_EQ(FormatUtcMillis(kReceived), "2024-05-01T12:30:00.250Z");
    EXPECT_EQ(FormatUtcMillis(SystemTime{}), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(FormatUtcMillis(SystemTime(std::chrono::microseconds(1999))),
              "1970-01-01T00:00:00.001Z");
}

TEST(Record, JsonLineHasEveryFieldAndBothTimes) {
    TagRecord r = Record("E200AB", 3, "2024-05-01 14:30:00.000");
    nlohmann::json j = nlohmann::json::parse(JsonLine(r));
    EXPECT_EQ(j["connection"], "127.0.0.1:9090");
    EXPECT_EQ(j["type"], "epc");
    EXPECT_EQ(j["epc"], "E200AB");
    EXPECT_EQ(j["pc"], "3000");
    EXPECT_EQ(j["tid"], "");
    EXPECT_EQ(j["antenna"], 3);
    EXPECT_EQ(j["rssi"], 200);
    EXPECT_EQ(j["received"], "2024-05-01T12:30:00.250Z");   // host, UTC
    EXPECT_EQ(j["readerTime"], "2024-05-01 14:30:00.000");  // the reader's clock, as sent
    EXPECT_EQ(JsonLine(r).find('\n'), std::string::npos);
}

TEST(Record, CsvRowMatchesTheHeader) {
    TagRecord r = Record("E200AB", 3, "2024-05-01 12:30:00.000");
    EXPECT_EQ(CsvHeader(),
              "connection,type,epc,pc,tid,user,reserved,antenna,rssi,received,readerTime");
    EXPECT_EQ(CsvRow(r),
              "127.0.0.1:9090,epc,E200AB,3000,,,,3,200,2024-05-01T12:30:00.250Z,2024-05-01 "
              "12:30:00.000");
    r.connection = "a,\"b\"";
    EXPECT_EQ(CsvRow(r).rfind("\"a,\"\"b\"\"\",", 0), 0u);
}

TEST(Status, LinesAreToldFromRecordsByTheirType) {
    LinkEvent lost{"link-lost", "127.0.0.1:9090", kReceived, "peer-closed",
                   "the reader closed the connection"};
    nlohmann::json j = nlohmann::json::parse(StatusLine(lost));
    EXPECT_EQ(j["type"], "status");
    EXPECT_EQ(j["event"], "link-lost");
    EXPECT_EQ(j["connection"], "127.0.0.1:9090");
    EXPECT_EQ(j["time"], "2024-05-01T12:30:00.250Z");
    EXPECT_EQ(j["reason"], "peer-closed");
    EXPECT_FALSE(j.contains("gapSeconds"));

    LinkEvent restored{"link-restored", "127.0.0.1:9090", kReceived, "", "reconnected"};
    restored.gapSeconds = 2.5;
    restored.attempts = 3;
    j = nlohmann::json::parse(StatusLine(restored));
    EXPECT_EQ(j["event"], "link-restored");
    EXPECT_EQ(j["gapSeconds"], 2.5);
    EXPECT_EQ(j["attempts"], 3);
    EXPECT_FALSE(j.contains("reason"));
    EXPECT_FALSE(j.contains("epc"));
}

TEST(Summary, CountsAndRate) {
    EXPECT_EQ(SummaryText(20, 10000, 10.0), "20 tags, 10000 reads in 10.0 s (1000.0 reads/s)");
    EXPECT_EQ(SummaryText(1, 1, 0.5), "1 tag, 1 read in 0.5 s (2.0 reads/s)");
    EXPECT_EQ(SummaryText(20, 20, 0.004), "20 tags, 20 reads in 0.0 s");
}

TEST(Table, CountsRowsAndRendersHeader) {
    TagTable table(false, "EPC");
    EXPECT_TRUE(table.Add(Record("E201", 1, "2024-05-01 12:30:00.000")));
    EXPECT_TRUE(table.Add(Record("E202", 1, "2024-05-01 12:30:00.100")));
    TagRecord later =
        Record("E201", 4, "2024-05-01 12:30:00.200", kReceived + std::chrono::milliseconds(500));
    later.param1 = 180;
    EXPECT_FALSE(table.Add(later));
    ASSERT_EQ(table.Rows().size(), 2u);
    EXPECT_EQ(table.Rows()[0].count, 2u);
    EXPECT_EQ(table.Rows()[0].antenna, 4);
    EXPECT_EQ(table.Rows()[0].rssi, 180);
    EXPECT_EQ(table.Rows()[0].readerTime, "2024-05-01 12:30:00.200");
    EXPECT_EQ(table.Rows()[0].received, "2024-05-01T12:30:00.750Z");
    EXPECT_EQ(table.TotalReads(), 3u);

    std::vector<std::string> lines = table.Render(2.0, 10);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "elapsed 2.0 s  reads 3  rate 1.5/s  tags 2");
    EXPECT_EQ(lines[1].rfind("EPC ", 0), 0u);
    for (const char* heading : {"COUNT", "ANT", "RSSI", "LAST SEEN (UTC)", "READER TIME"})
        EXPECT_NE(lines[1].find(heading), std::string::npos) << heading;
    EXPECT_EQ(lines[2].rfind("E201 ", 0), 0u);
    EXPECT_NE(lines[2].find(" 2    4  180  2024-05-01T12:30:00.750Z  2024-05-01 12:30:00.200"),
              std::string::npos)
        << lines[2];

    std::vector<std::string> cut = table.Render(2.0, 1);
    ASSERT_EQ(cut.size(), 4u);
    EXPECT_EQ(cut[3], "... 1 more tags");

    table.SetNote("LINK LOST, reconnecting");
    EXPECT_EQ(table.Render(2.0, 1)[0],
              "elapsed 2.0 s  reads 3  rate 1.5/s  tags 2  LINK LOST, reconnecting");
}

TEST(Table, KeysByTidAnd6BByUid) {
    TagTable byTid(true, "TID");
    ZR_TAG a = MakeTag("E201", 1, "t");
    std::strcpy(a.tid, "AAAA");
    a.tidLen = 4;
    ZR_TAG b = MakeTag("E202", 1, "t");  // EPC rewritten, same chip
    std::strcpy(b.tid, "AAAA");
    b.tidLen = 4;
    byTid.Add(TagRecord::FromTag(a, kReceived));
    byTid.Add(TagRecord::FromTag(b, kReceived));
    EXPECT_EQ(byTid.Rows().size(), 1u);

    ZR_TAG u = MakeTag("", 1, "t");
    u.tagType = ZR_TAG_6B;
    std::strcpy(u.tid, "0102030405060708");
    u.tidLen = 16;
    EXPECT_EQ(TagRecord::FromTag(u, kReceived).Key(false), "0102030405060708");
}

}  // namespace
}  // namespace zarn::cli
