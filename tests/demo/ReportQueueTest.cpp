#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "demo/core/ReportQueue.h"

namespace zarn::demo {
namespace {

using Pushed = ReportQueue::Pushed;

// A generous bound for what another thread does; the tests never depend on
// how fast it is, only on it happening at all.
constexpr auto kPatience = std::chrono::seconds(60);

// Waits (bounded) until a push on another thread has found the queue full.
bool PusherWaits(const ReportQueue& queue) {
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    while (queue.FullWaits() == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    return queue.FullWaits() == 1;
}

TagRecord Numbered(int n) {
    TagRecord record;
    record.type = ZR_TAG_EPC;
    record.epc = std::to_string(n);
    record.antenna = n % 8 + 1;
    return record;
}

TEST(ReportQueue, TakesEverythingInArrivalOrder) {
    ReportQueue queue(100);
    for (int n = 0; n < 50; ++n) queue.Push(Numbered(n));
    EXPECT_EQ(queue.Size(), 50u);
    const auto taken = queue.TakeAll();
    ASSERT_EQ(taken.size(), 50u);
    for (int n = 0; n < 50; ++n) {
        EXPECT_EQ(taken[n].epc, std::to_string(n));
        EXPECT_EQ(taken[n].antenna, n % 8 + 1);
    }
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_TRUE(queue.TakeAll().empty());
}

TEST(ReportQueue, OneNotificationPerBurst) {
    struct Case {
        int burst;
        int bursts;
    };
    for (const Case c : {Case{1, 3}, Case{2, 1}, Case{1000, 4}}) {
        ReportQueue queue(10000);
        int notifications = 0;
        size_t taken = 0;
        for (int b = 0; b < c.bursts; ++b) {
            for (int n = 0; n < c.burst; ++n) {
                const Pushed pushed = queue.Push(Numbered(n));
                ASSERT_NE(pushed, Pushed::Refused);
                if (pushed == Pushed::Notify) {
                    EXPECT_EQ(n, 0) << "only the first push of a burst notifies";
                    ++notifications;
                }
            }
            taken += queue.TakeAll().size();
        }
        EXPECT_EQ(notifications, c.bursts) << c.burst;
        EXPECT_EQ(taken, static_cast<size_t>(c.burst * c.bursts)) << c.burst;
    }
}

TEST(ReportQueue, AFailedNotificationIsAskedForAgain) {
    ReportQueue queue(10);
    EXPECT_EQ(queue.Push(Numbered(1)), Pushed::Notify);
    EXPECT_EQ(queue.Push(Numbered(2)), Pushed::Queued);
    queue.NotifyFailed();
    EXPECT_EQ(queue.Push(Numbered(3)), Pushed::Notify);
    EXPECT_EQ(queue.TakeAll().size(), 3u);
}

TEST(ReportQueue, NothingLostWithAProducerAndAConsumerAtOnce) {
    // A small bound, so that the producer also waits for room many times.
    constexpr int kRecords = 50000;
    ReportQueue queue(64);
    std::promise<int> notified;
    std::thread producer([&] {
        int count = 0;
        for (int n = 0; n < kRecords; ++n)
            if (queue.Push(Numbered(n)) == Pushed::Notify) ++count;
        notified.set_value(count);
    });
    auto done = notified.get_future();
    int expected = 0;
    bool inOrder = true;
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    while (expected < kRecords && std::chrono::steady_clock::now() < giveUp) {
        for (const TagRecord& record : queue.TakeAll()) {
            if (record.epc != std::to_string(expected)) inOrder = false;
            ++expected;
        }
        std::this_thread::yield();
    }
    const bool finished = done.wait_for(kPatience) == std::future_status::ready;
    if (!finished) queue.Close();  // lets a waiting producer return
    producer.join();
    ASSERT_TRUE(finished) << "the producer did not push all records within 60 s";
    EXPECT_EQ(expected, kRecords) << "records taken within 60 s";
    EXPECT_TRUE(inOrder);
    EXPECT_GE(done.get(), 1);
    EXPECT_TRUE(queue.TakeAll().empty());
}

TEST(ReportQueue, AFullQueueHoldsTheProducerUntilTaken) {
    ReportQueue queue(3);
    for (int n = 0; n < 3; ++n) queue.Push(Numbered(n));
    EXPECT_EQ(queue.FullWaits(), 0u);
    auto fourth = std::async(std::launch::async, [&] { return queue.Push(Numbered(3)); });
    // Only a take lets it in: it never lands past the bound.
    ASSERT_TRUE(PusherWaits(queue)) << "the fourth push did not reach the full queue in 60 s";
    EXPECT_EQ(queue.Size(), 3u);
    EXPECT_EQ(queue.TakeAll().size(), 3u);
    ASSERT_EQ(fourth.wait_for(kPatience), std::future_status::ready)
        << "the fourth push did not return within 60 s of a take";
    EXPECT_EQ(fourth.get(), Pushed::Notify);
    const auto rest = queue.TakeAll();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].epc, "3");
}

TEST(ReportQueue, ALiftedBoundLetsTheProducerFinish) {
    // The consumer waits for the producer (closing its connection): the
    // records still arrive, past the bound.
    ReportQueue queue(2);
    queue.Push(Numbered(0));
    queue.Push(Numbered(1));
    auto third = std::async(std::launch::async, [&] { return queue.Push(Numbered(2)); });
    ASSERT_TRUE(PusherWaits(queue)) << "the third push did not reach the full queue in 60 s";
    queue.LiftBound(true);
    ASSERT_EQ(third.wait_for(kPatience), std::future_status::ready)
        << "the third push did not return within 60 s of lifting the bound";
    EXPECT_EQ(third.get(), Pushed::Queued);
    EXPECT_EQ(queue.Push(Numbered(3)), Pushed::Queued);
    EXPECT_EQ(queue.Size(), 4u);
    queue.LiftBound(false);
    EXPECT_EQ(queue.TakeAll().size(), 4u);
}

TEST(ReportQueue, AClosedQueueRefusesAndReleasesAWaitingProducer) {
    ReportQueue queue(1);
    queue.Push(Numbered(0));
    auto second = std::async(std::launch::async, [&] { return queue.Push(Numbered(1)); });
    ASSERT_TRUE(PusherWaits(queue)) << "the second push did not reach the full queue in 60 s";
    queue.Close();
    ASSERT_EQ(second.wait_for(kPatience), std::future_status::ready)
        << "the second push did not return within 60 s of closing";
    EXPECT_EQ(second.get(), Pushed::Refused);
    EXPECT_EQ(queue.Push(Numbered(2)), Pushed::Refused);
    EXPECT_TRUE(queue.TakeAll().empty());
    queue.Reopen();
    EXPECT_EQ(queue.Push(Numbered(3)), Pushed::Notify);
    EXPECT_EQ(queue.TakeAll().size(), 1u);
}

}  // namespace
}  // namespace zarn::demo
