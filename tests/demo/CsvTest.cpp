#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "demo/core/Csv.h"

namespace zarn::demo {
namespace {

TEST(Csv, FieldsQuotedOnlyWhenNeeded) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"E200", "E200"},
                 {"", ""},
                 {"a,b", "\"a,b\""},
                 {"say \"hi\"", "\"say \"\"hi\"\"\""},
                 {"two\nlines", "\"two\nlines\""}};
    for (const Case& c : cases) EXPECT_EQ(CsvField(c.in), c.out) << c.in;
}

TEST(Csv, RowsInTheOrderGivenWithEveryColumn) {
    setenv("TZ", "UTC0", 1);
    tzset();
    TagTable table;
    TagRecord r;
    r.epc = "E200";
    r.tid = "E280";
    r.time = "2026-01-01 10:00:00.000";
    table.Merge(r);
    r.time = "2026-01-01 10:00:01.000";
    r.antenna = 2;
    r.rssi = 190;
    table.Merge(r);
    TagRecord other;
    other.epc = "E201";
    other.antenna = 1;
    other.rssi = 200;
    table.Merge(other);
    TagRecord sgtin;
    sgtin.epc = "3074257BF7194E4000001A85";
    sgtin.antenna = 3;
    sgtin.rssi = 180;
    table.Merge(sgtin);
    std::ostringstream out;
    WriteCsv(out, table, {1, 0, 2});
    // The GS1 name comes last, so the columns before it keep their places.
    EXPECT_EQ(out.str(),
              "EPC,TID,UserData,PWD,Count,Antenna,RSSI (0-255),Time,First seen,GS1\r\n"
              "E201,,,,1,1,200,,,\r\n"
              "E200,E280,,,2,2,190,2026-01-01 10:00:01.000 +00:00,2026-01-01 10:00:00.000 "
              "+00:00,\r\n"
              "3074257BF7194E4000001A85,,,,1,3,180,,,urn:epc:id:sgtin:0614141.812345.6789\r\n");

    const std::string path = ::testing::TempDir() + "demo_core_csv.csv";
    std::string error;
    ASSERT_TRUE(SaveCsv(path, table, {0}, &error)) << error;
    std::ifstream in(path, std::ios::binary);
    std::stringstream stream;
    stream << in.rdbuf();
    const std::string saved = stream.str();
    EXPECT_EQ(saved.substr(0, 4), "EPC,");
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 2);
    std::remove(path.c_str());
    EXPECT_FALSE(SaveCsv("/nonexistent-folder/x.csv", table, {0}, &error));
    EXPECT_NE(error.find("cannot write /nonexistent-folder/x.csv"), std::string::npos) << error;
}

}  // namespace
}  // namespace zarn::demo
