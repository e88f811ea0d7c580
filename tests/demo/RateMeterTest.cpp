#include <gtest/gtest.h>

#include <numeric>

#include "demo/core/RateMeter.h"

namespace zarn::demo {
namespace {

// Feeds `perSecond` reads a second, spread over each second in steps of
// 10 ms, from `fromMs` for `seconds` seconds.
void Offer(RateMeter& m, int antenna, uint32_t perSecond, uint32_t fromMs, uint32_t seconds) {
    for (uint32_t s = 0; s < seconds; ++s)
        for (uint32_t i = 0; i < 100; ++i)
            m.Add(antenna, perSecond / 100 + (i < perSecond % 100 ? 1 : 0),
                  fromMs + s * 1000 + i * 10);
}

TEST(RateMeter, FigureIsTheOfferedRateWithoutWholeSecondError) {
    // 200/s offered: the old whole-second division showed 373 at 1 s and
    // 220 at 9 s. The figure is exact at every whole second.
    for (uint32_t seconds : {1u, 2u, 9u, 30u, 100u}) {
        RateMeter m;
        const uint32_t start = 0xFFFFF000u;  // the tick count wraps during the read
        m.Start(start);
        Offer(m, 1, 200, start, seconds);
        double rate = 0;
        ASSERT_TRUE(m.Rate(start + seconds * 1000 + 500, &rate)) << seconds;
        EXPECT_DOUBLE_EQ(rate, 200.0) << seconds;
    }
}

TEST(RateMeter, NothingInTheFirstSecondOrWhenNotRunning) {
    RateMeter m;
    double rate = -1;
    EXPECT_FALSE(m.Rate(5000, &rate));
    m.Add(1, 50, 100);  // not started: not counted
    EXPECT_EQ(m.Total(), 0u);
    m.Start(1000);
    m.Add(1, 50, 1500);
    EXPECT_FALSE(m.Rate(1999, &rate));
    EXPECT_TRUE(m.Rate(2000, &rate));
    EXPECT_DOUBLE_EQ(rate, 50.0);
}

TEST(RateMeter, StartAndLinkLossBeginAfresh) {
    // After a reader was killed and reconnected the old counter showed
    // 2247/s for a 200/s reader: nothing of a former read may count.
    RateMeter m;
    m.Start(0);
    Offer(m, 1, 2000, 0, 5);
    m.Reset();  // the link was lost
    double rate = 0;
    EXPECT_FALSE(m.Rate(6000, &rate));
    EXPECT_TRUE(m.Series(6000).empty());
    Offer(m, 1, 200, 6000, 1);  // reports that were on their way: ignored
    EXPECT_EQ(m.Total(), 0u);
    m.Start(10000);
    Offer(m, 1, 200, 10000, 3);
    ASSERT_TRUE(m.Rate(13000, &rate));
    EXPECT_DOUBLE_EQ(rate, 200.0);
    EXPECT_EQ(m.Total(), 600u);
}

TEST(RateMeter, FigureIsTheMeanOfThePlotsLastSeconds) {
    RateMeter m;
    m.Start(0);
    // Two antennas at different, changing rates.
    for (uint32_t s = 0; s < 75; ++s) {
        m.Add(1, 100 + s, s * 1000 + 10);
        if (s % 3 == 0) m.Add(2, 40, s * 1000 + 900);
    }
    for (uint32_t now : {1000u, 4500u, 10000u, 60999u, 75000u}) {
        double rate = 0;
        ASSERT_TRUE(m.Rate(now, &rate));
        const auto series = m.Series(now);
        const uint32_t complete = now / 1000;
        const size_t n = std::min<uint32_t>(complete, RateMeter::kFigureSeconds);
        double sum = 0;
        for (const auto& [antenna, points] : series) {
            ASSERT_EQ(points.size(), size_t(RateMeter::kPlotSeconds));
            sum += std::accumulate(points.end() - static_cast<long>(n), points.end(), 0.0);
        }
        EXPECT_DOUBLE_EQ(rate, sum / static_cast<double>(n)) << now;
    }
    // The plot's last point is the second that ended last.
    const auto series = m.Series(75000);
    EXPECT_EQ(series.at(1).back(), 100u + 74);
    EXPECT_EQ(series.at(1).front(), 100u + 15);
    EXPECT_EQ(series.at(2).back(), 0u);    // second 74: 74 % 3 != 0
    EXPECT_EQ(series.at(2)[59 - 2], 40u);  // second 72
}

TEST(RateMeter, AntennasLeaveThePlotAfterAMinute) {
    RateMeter m;
    m.Start(0);
    m.Add(2, 5, 500);
    for (uint32_t s = 0; s < 60; ++s) m.Add(1, 1, s * 1000);
    EXPECT_EQ(m.Series(60000).count(2), 1u);
    m.Add(1, 1, 60000);
    EXPECT_EQ(m.Series(61000).count(2), 0u);
    EXPECT_EQ(m.Series(61000).count(1), 1u);
}

}  // namespace
}  // namespace zarn::demo
