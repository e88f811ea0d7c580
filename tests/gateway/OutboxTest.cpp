// The outbox against a stand-in MQTT client that records what it is handed
// and acknowledges on the test's word: order, the in-flight bound, restart
// from the file, the bound on what waits (drops counted and announced with
// their seq ranges) and a file that takes no more rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/Outbox.h"

namespace zarn::gateway {
namespace {

using namespace std::chrono_literals;

// What the client was handed, in order.
class FakeClient {
public:
    struct Sent {
        int mid;
        std::string topic, payload;
    };
    Outbox::SendResult Send(const std::string& topic, const std::string& payload) {
        std::lock_guard lock(mutex_);
        if (refuseAll_) return {0, false, false, "not now"};
        int mid = ++nextMid_;
        sent_.push_back({mid, topic, payload});
        changed_.notify_all();
        return {mid, true, false, ""};
    }
    // Waits until `pred` holds for what was sent; false after 10 s.
    bool WaitFor(const std::function<bool(const std::vector<Sent>&)>& pred) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return pred(sent_); });
    }
    std::vector<Sent> All() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<std::string> PayloadsOn(const std::string& topic) {
        std::vector<std::string> out;
        for (const Sent& s : All())
            if (s.topic == topic) out.push_back(s.payload);
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Sent> sent_;
    int nextMid_ = 0;
    bool refuseAll_ = false;
};

class OutboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("zarn-outbox-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        path_ = (dir_ / "sub" / "outbox.db").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::unique_ptr<Outbox> Make(FakeClient& client, size_t maxMessages = 1000, int inflight = 5) {
        Outbox::Options o;
        o.path = path_;
        o.maxInflight = inflight;
        o.maxMessages = maxMessages;
        o.maxBytes = 1 << 30;
        o.memoryBytes = 1 << 20;
        auto box = std::make_unique<Outbox>(
            o,
            [&client](const std::string& t, const std::string& p, int, bool) {
                return client.Send(t, p);
            },
            [this](const Overflow& ov) {
                std::lock_guard lock(mutex_);
                overflows_.push_back(ov);
                OutMessage m;
                m.topic = "events";
                m.payload = "overflow " + ov.stream;
                return m;
            });
        return box;
    }

    // A tag batch of `records` numbered from `first`.
    static OutMessage Batch(const std::string& stream, uint64_t first, uint32_t records,
                            DeliveryCounters* owner = nullptr, size_t pad = 0) {
        OutMessage m;
        m.stream = stream;
        m.topic = stream + "/tags";
        m.payload = stream + ":" + std::to_string(first) + std::string(pad, 'x');
        m.run = 7;
        m.firstSeq = first;
        m.lastSeq = first + records - 1;
        m.records = records;
        m.owner = owner;
        return m;
    }

    // Every earlier submission has been through the writer once `marker`
    // (on a stream of its own, handed over after the others in a pass since
    // its name sorts last) was handed over.
    static void Settle(Outbox& box, FakeClient& client, const std::string& name) {
        std::string marker = "~" + name;
        OutMessage m;
        m.stream = marker;
        m.topic = marker;
        m.payload = marker;
        box.Submit(std::move(m));
        ASSERT_TRUE(client.WaitFor([&](const std::vector<FakeClient::Sent>& s) {
            for (auto& x : s)
                if (x.topic == marker) return true;
            return false;
        })) << "waited 10 s for the writer to hand over "
            << marker;
    }

    std::filesystem::path dir_;
    std::string path_;
    std::mutex mutex_;
    std::vector<Overflow> overflows_;
};

TEST_F(OutboxTest, PerStreamInOrderWithAtMostMaxInflightUnacknowledged) {
    FakeClient client;
    auto box = Make(client, 1000, 5);
    box->Start();
    box->SetConnected(true);
    for (uint64_t i = 0; i < 20; ++i) box->Submit(Batch("r1", i * 10, 10));
    Settle(*box, client, "m1");
    std::vector<std::string> r1 = client.PayloadsOn("r1/tags");
    ASSERT_EQ(r1.size(), 5u) << "five handed over, the rest wait for acknowledgements";
    // Acknowledging two lets exactly two more go, in order.
    std::vector<FakeClient::Sent> sent = client.All();
    box->Acknowledged(sent[0].mid, true);
    box->Acknowledged(sent[1].mid, true);
    Settle(*box, client, "m2");
    r1 = client.PayloadsOn("r1/tags");
    ASSERT_EQ(r1.size(), 7u);
    for (size_t i = 0; i < r1.size(); ++i) EXPECT_EQ(r1[i], "r1:" + std::to_string(i * 10));
    // Two acknowledged, two markers waiting.
    for (int i = 0; i < 1000 && box->Outstanding() != 20; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(box->Outstanding(), 20u) << "after waiting 10 s";
    box->Stop();
}

TEST_F(OutboxTest, WhatTheFileHoldsGoesFirstAfterARestartInOrder) {
    DeliveryCounters counters;
    {
        FakeClient client;
        auto box = Make(client, 1000, 3);
        box->Start();
        box->SetConnected(true);
        for (uint64_t i = 0; i < 10; ++i) box->Submit(Batch("r1", i, 1, &counters));
        Settle(*box, client, "m1");
        // Three handed over; the first acknowledged. The process ends (the
        // writer stops as after SIGKILL the file is what is left).
        box->Acknowledged(client.All()[0].mid, true);
        Settle(*box, client, "m2");
        box->Stop();
        EXPECT_EQ(counters.recordsPublished.load(), 1u);
    }
    FakeClient client;
    auto box = Make(client, 1000, 20);
    // Nine of r1 (two of them had been handed over, never acknowledged) and
    // the markers.
    EXPECT_EQ(box->Restored(), 9u + 2u);
    box->Start();
    box->Submit(Batch("r1", 10, 1));
    box->SetConnected(true);
    ASSERT_TRUE(client.WaitFor([](auto& s) { return s.size() >= 12; }))
        << "waited 10 s for the restored messages and the new one";
    std::vector<std::string> r1 = client.PayloadsOn("r1/tags");
    ASSERT_EQ(r1.size(), 10u);
    for (size_t i = 0; i < r1.size(); ++i) EXPECT_EQ(r1[i], "r1:" + std::to_string(i + 1));
    box->Stop();
}

TEST_F(OutboxTest, PastTheBoundTheOldestAreDroppedCountedAndAnnouncedOnce) {
    FakeClient client;
    DeliveryCounters counters;
    auto box = Make(client, 10, 5);
    box->Start();
    // The broker is away: 25 batches of 10 records wait, 10 fit.
    for (uint64_t i = 0; i < 25; ++i) box->Submit(Batch("r1", i * 10, 10, &counters));
    ASSERT_TRUE([&] {
        for (int i = 0; i < 1000 && box->Outstanding() > 10; ++i) std::this_thread::sleep_for(10ms);
        return box->Outstanding() == 10;
    }()) << "waited 10 s for the outbox to shrink to its bound, at "
         << box->Outstanding();
    EXPECT_EQ(box->Dropped(), 15u);
    EXPECT_EQ(counters.recordsDropped.load(), 150u);
    EXPECT_EQ(counters.messagesDropped.load(), 15u);
    {
        std::lock_guard lock(mutex_);
        EXPECT_TRUE(overflows_.empty()) << "announced while still over the bound";
    }
    // The broker is back and takes everything: the episode ends with one event.
    box->SetConnected(true);
    auto done = [&] {
        bool event = false;
        for (auto& x : client.All()) event = event || x.topic == "events";
        return event && client.PayloadsOn("r1/tags").size() == 10;
    };
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < until) {
        for (auto& s : client.All()) box->Acknowledged(s.mid, true);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(done()) << "waited 10 s for the ten kept batches and the overflow event";
    std::vector<std::string> r1 = client.PayloadsOn("r1/tags");
    ASSERT_FALSE(r1.empty());
    EXPECT_EQ(r1.front(), "r1:150") << "the oldest went, the newest stayed";
    std::lock_guard lock(mutex_);
    ASSERT_EQ(overflows_.size(), 1u);
    const Overflow& ov = overflows_[0];
    EXPECT_EQ(ov.stream, "r1");
    EXPECT_EQ(ov.run, 7);
    EXPECT_EQ(ov.messages, 15u);
    EXPECT_EQ(ov.records, 150u);
    ASSERT_EQ(ov.ranges.size(), 1u);
    EXPECT_EQ(ov.ranges[0], std::make_pair(uint64_t(0), uint64_t(149)));
    EXPECT_EQ(ov.cause, "max_buffered");
    box->Stop();
}

TEST_F(OutboxTest, AFullFileKeepsMessagesInMemoryAndWritesThemWhenItHasRoomAgain) {
    {
        FakeClient client;
        auto box = Make(client, 1000, 5);
        box->Start();
        box->Submit(Batch("r1", 0, 1));
        box->LimitPagesForTest(1);  // no page more than it has
        // Batches of 20 KB need new pages: the file refuses them.
        for (uint64_t i = 1; i < 8; ++i) box->Submit(Batch("r1", i, 1, nullptr, 20000));
        for (int i = 0; i < 1000 && !box->Degraded(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(box->Degraded()) << "waited 10 s for the writer to notice the full file";
        EXPECT_EQ(box->Outstanding(), 8u) << "nothing is lost while the file is full";
        box->LimitPagesForTest(0);
        for (int i = 0; i < 1000 && box->Degraded(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(box->Degraded()) << "waited 10 s for the writer to use the file again";
        box->Submit(Batch("r1", 8, 1));
        box->Stop();
    }
    // Everything reached the file, in order.
    FakeClient client;
    auto box = Make(client, 1000, 20);
    EXPECT_EQ(box->Restored(), 9u);
    box->Start();
    box->SetConnected(true);
    ASSERT_TRUE(client.WaitFor([](auto& s) { return s.size() >= 9; }));
    std::vector<std::string> r1 = client.PayloadsOn("r1/tags");
    ASSERT_EQ(r1.size(), 9u);
    for (size_t i = 0; i < r1.size(); ++i)
        EXPECT_EQ(r1[i].substr(0, r1[i].find('x')), "r1:" + std::to_string(i));
    box->Stop();
}

TEST_F(OutboxTest, ASecondProcessCannotShareTheFile) {
    FakeClient client;
    auto box = Make(client);
    EXPECT_THROW(
        {
            FakeClient other;
            auto second = Make(other);
        },
        OutboxError);
}

}  // namespace
}  // namespace zarn::gateway
