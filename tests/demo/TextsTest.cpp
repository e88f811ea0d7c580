#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "ZarnReaderAPI.h"
#include "demo/core/ResultText.h"
#include "demo/core/TimeText.h"

namespace zarn::demo {
namespace {

TEST(ResultText, EveryResultInWords) {
    struct Case {
        int32_t result;
        bool simulator;
        const char* text;
    } cases[] = {
        {ZR_OK, false, "success"},
        {ZR_ERR_NO_REPLY, false, "no reply from the reader within 1 s (result -2)"},
        {ZR_ERR_NOT_SENT, false,
         "not sent: the connection is not open, the link could not write, or the library refused "
         "the arguments (result -3)"},
        {-9, false, "unknown result (result -9)"},
        {2, false, "refused by the reader, status 2 (see the reader's manual)"},
        {2, true, "refused by the reader: wrong access password (status 2)"},
        {77, true, "refused by the reader, status 77 (see the reader's manual)"},
    };
    for (const Case& c : cases) {
        SetSimulatorStatusNames(c.simulator);
        EXPECT_EQ(ResultText(c.result), c.text) << c.result;
    }
    SetSimulatorStatusNames(false);
    EXPECT_EQ(FailureText("Write failed", ZR_ERR_NO_REPLY),
              "Write failed: no reply from the reader within 1 s (result -2)");
    EXPECT_EQ(LinkLostText(ZR_LINK_REASON_PEER_CLOSED),
              "Connection lost: the reader closed the connection (or the serial line or USB "
              "device went away)");
    EXPECT_EQ(LinkReasonText(ZR_LINK_REASON_DEAD_PEER),
              "no answer from the reader's host for 20 s (at the network level)");
    EXPECT_STREQ(ConnectOkText(Transport::kSerial), "COM Connect OK.");
}

TEST(TimeText, ElapsedAndRate) {
    EXPECT_EQ(ElapsedText(125000), "Time: 2 min 5 s");
    EXPECT_EQ(ElapsedText(999), "Time: 0 min 0 s");
    EXPECT_EQ(RateText(200.0), "Rate: 200 reads/s");
    EXPECT_EQ(RateText(12.34), "Rate: 12.3 reads/s");
}

class ZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        m_had = tz != nullptr;
        if (m_had) m_old = tz;
    }
    void TearDown() override {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void Zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    bool m_had = false;
    std::string m_old;
};

TEST_F(ZoneTest, TimesSayTheirZone) {
    struct Case {
        const char* tz;
        const char* time;
        const char* shown;
    } cases[] = {
        {"UTC0", "2026-01-15 10:00:00.123", "2026-01-15 10:00:00.123 +00:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-01-15 10:00:00.123", "2026-01-15 10:00:00.123 +01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-07-15 10:00:00.000", "2026-07-15 10:00:00.000 +02:00"},
        {"IST-5:30", "2026-07-15 10:00:00.000", "2026-07-15 10:00:00.000 +05:30"},
        {"EST5", "2026-07-15 10:00:00.000", "2026-07-15 10:00:00.000 -05:00"},
        {"UTC0", "", ""},                      // no time stamp
        {"UTC0", "not a time", "not a time"},  // left as it is
    };
    for (const Case& c : cases) {
        Zone(c.tz);
        EXPECT_EQ(WithZone(c.time), c.shown) << c.tz << " " << c.time;
    }
}

// The configuration dialogs set the reader's clock from the picker's local
// date and time: summer time decided by the zone's rules.
TEST_F(ZoneTest, LocalDateAndTimeToEpochSeconds) {
    struct Case {
        const char* tz;
        int year, month, day, hour, minute, second;
        int64_t seconds;
    } cases[] = {
        {"UTC0", 1970, 1, 1, 0, 0, 0, 0},
        {"UTC0", 2026, 1, 15, 10, 0, 0, 1768471200},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 2026, 1, 15, 10, 0, 0, 1768467600},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 2026, 7, 15, 10, 0, 0, 1784102400},
        {"EST5", 2026, 7, 15, 10, 0, 0, 1784127600},
        {"UTC0", 2106, 2, 7, 6, 28, 15, 4294967295LL},
    };
    for (const Case& c : cases) {
        Zone(c.tz);
        EXPECT_EQ(LocalToEpochSeconds(c.year, c.month, c.day, c.hour, c.minute, c.second),
                  c.seconds)
            << c.tz << " " << c.year << "-" << c.month << "-" << c.day;
    }
}

}  // namespace
}  // namespace zarn::demo
