// The one ISO-8601 reader of the programs, from tests/data/times.tsv, and
// the UTC formatting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "kit/Args.h"
#include "kit/Time.h"
#include "tests/kit/CaseTable.h"

namespace zarn::kit {
namespace {

// The table's local rows are written for UTC+2 without daylight saving
// time; the zone is set for the whole suite (no test here depends on
// another zone).
void UseZonePlusTwo() {
#ifdef _WIN32
    _putenv_s("TZ", "ZRT-2");
    _tzset();
#else
    setenv("TZ", "ZRT-2", 1);
    tzset();
#endif
}

TEST(Iso8601, CaseTable) {
    UseZonePlusTwo();
    for (const auto& row : test::ReadCases("times.tsv")) {
        std::string got;
        try {
            got = FormatIso8601Utc(ParseIso8601(row["input"], "time"));
        } catch (const BadValue&) {
            got = "refused";
        }
        EXPECT_EQ(got, row["expected"])
            << test::Where("times.tsv", row) << " \"" << row["input"] << "\"";
    }
}

TEST(Iso8601, RefusalNamesTheValueAndAnExample) {
    try {
        ParseIso8601("2024-05-01", "--time");
        ADD_FAILURE() << "a date alone accepted";
    } catch (const BadValue& e) {
        EXPECT_EQ(std::string(e.what()),
                  "--time: \"2024-05-01\" needs a date and a time (2024-05-01T12:30:00)");
    }
    try {
        ParseIso8601("2106-02-08T00:00:00Z", "setTime.time");
        ADD_FAILURE() << "2106-02-08 accepted";
    } catch (const BadValue& e) {
        EXPECT_NE(std::string(e.what()).find("outside the reader clock's range"), std::string::npos)
            << e.what();
    }
}

TEST(Iso8601, SecondsAndMicros) {
    const Instant t = ParseIso8601("2024-05-01T12:30:00.000250Z", "t");
    EXPECT_EQ(t.seconds, 1714566600u);
    EXPECT_EQ(t.micros, 250u);
}

TEST(Utc, FormatsAndFields) {
    EXPECT_EQ(FormatIso8601Utc({1714566600u, 250000u}), "2024-05-01T12:30:00.250000Z");
    EXPECT_EQ(FormatIso8601Utc({0, 0}), "1970-01-01T00:00:00.000000Z");
    using namespace std::chrono;
    EXPECT_EQ(FormatUtcMillis(system_clock::time_point(milliseconds(1714566600123LL))),
              "2024-05-01T12:30:00.123Z");
    EXPECT_EQ(FormatUtcMillis(system_clock::time_point(milliseconds(-1))),
              "1969-12-31T23:59:59.999Z");
    for (int64_t s : {0LL, 951782400LL, 1714566600LL, 4294967295LL}) {
        const UtcFields f = ToUtcFields(s);
        EXPECT_EQ(FromUtcFields(f), s) << s;
    }
    const UtcFields leap = ToUtcFields(951782400);  // 2000-02-29
    EXPECT_EQ(leap.month, 2);
    EXPECT_EQ(leap.day, 29);
}

}  // namespace
}  // namespace zarn::kit
