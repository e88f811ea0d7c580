// The connection core over the in-memory transport: extraction from the ring,
// keep-alive answers, tag records, reply waits, threads and back-pressure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connect/MemoryConnect.h"
#include "protocol/Calendar.h"
#include "protocol/Management.h"
#include "protocol/TagRequests.h"
#include "tests/connect/Recorder.h"
#include "tests/protocol/FrameUtil.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::Record;
using testing::Recorder;
using testing::RecordTag;
using wire::Be16;
using wire::Be32;
using wire::Bytes;
using wire::Cat;
using wire::ParseHex;
using Clock = std::chrono::steady_clock;

const Bytes kEpc12 = ParseHex("E2 00 34 12 01 23 45 67 89 AB CD EF");

double SecondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 5s) {
    auto deadline = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A reply to a request of type `type` and MID `mid` (upload bit clear).
Bytes Reply(int type, uint8_t mid, const Bytes& data) {
    return wire::Frame(static_cast<uint8_t>(type), mid, data);
}

// One request and its reply, as the request functions do it.
FramePtr Request(BaseConnect& c, const FramePtr& frame) {
    FramePtr reply;
    c.Request(frame, &reply);
    return reply;
}

// Waits for a reply `id` that nothing was sent for (the test feeds it, or
// nothing comes).
FramePtr Await(BaseConnect& c, msg::Id id) {
    auto serial = c.LockRequests();
    c.ExpectReply(id, c.ReceivedTotal());
    return c.WaitReply();
}

// Answers every request with a reply of the same type and MID whose data
// echoes the request's data.
void EchoResponder(MemoryConnect& c, const Bytes& request) {
    if (request.size() < 7 || (request[1] & 0x10) != 0) return;
    Bytes data(request.begin() + 5, request.end() - 2);
    c.Feed(Reply(request[1] & 0x0F, request[2], data));
}

class Core : public ::testing::Test {
protected:
    void SetUp() override { Recorder::Get().Reset(); }
    void TearDown() override {
        Recorder::Get().OpenGate();
        for (auto& c : open_) c->Close();
        BaseConnect::JoinDeferredThreads();
    }

    std::shared_ptr<MemoryConnect> Open(const std::string& conn = "mem:1",
                                        ZR_TAG_CALLBACK callback = RecordTag,
                                        int readSize = BaseConnect::kReadSize) {
        auto c = std::make_shared<MemoryConnect>(conn, readSize);
        c->SetCallBack(callback);
        EXPECT_TRUE(c->Open());
        EXPECT_TRUE(c->IsConnected());
        open_.push_back(c);
        return c;
    }

    std::vector<std::shared_ptr<MemoryConnect>> open_;
};

// --- resynchronisation -------------------------------------------------------

TEST_F(Core, GarbageBeforeAFrameIsSkipped) {
    auto c = Open();
    c->Feed(Cat({ParseHex("00 01 FF 55 AB 10 12 00"), wire::EpcReport(kEpc12, 0x3000, 1)}));
    ASSERT_TRUE(Recorder::Get().WaitFor(1));
    EXPECT_EQ(Recorder::Get().Records()[0].epc, wire::Hex(kEpc12));
}

TEST_F(Core, HeaderWithLengthAbove1024IsSkippedAndTheNextByteStartsAFrame) {
    auto c = Open();
    // The real frame begins right after the lone 0xAA, so the lone one reads
    // its length from the 6B report's MID (0x20) and length high byte: 0x2000.
    Bytes report = wire::Report6B(ParseHex("01 02 03 04 05 06 07 08"), 2);
    c->Feed(Cat({Bytes{0xAA}, report}));
    // An explicit length field 0x0401 before the next one.
    c->Feed(Cat({ParseHex("AA 12 00 04 01"), wire::EpcReport(kEpc12, 0x3000, 1)}));
    ASSERT_TRUE(Recorder::Get().WaitFor(2));
    auto r = Recorder::Get().Records();
    EXPECT_EQ(r[0].tagType, ZR_TAG_6B);
    EXPECT_EQ(r[0].tid, "0102030405060708");
    EXPECT_EQ(r[1].tagType, ZR_TAG_EPC);
}

TEST_F(Core, LengthOf1024IsAFrameHeldWhole) {
    auto c = Open();
    // An EPC report with exactly 1024 data bytes, the largest the core takes.
    Bytes epc(1019, 0x77);
    Bytes f = wire::EpcReport(epc, 0x3000, 3);
    ASSERT_EQ(f.size(), 1031u);
    c->Feed(f);
    ASSERT_TRUE(Recorder::Get().WaitFor(1));
    auto r = Recorder::Get().Records();
    EXPECT_EQ(r[0].epcLen, 1022);  // cut to the field
    EXPECT_EQ(r[0].pc, "3000");
    EXPECT_EQ(r[0].antenna, 3);
}

TEST_F(Core, BadCrcFrameGivesUpOnlyItsHeaderSoAFrameInsideItIsFound) {
    auto c = Open();
    // A damaged frame may have been a false start: the valid report inside
    // its data is found, and so is everything after it.
    Bytes inner = wire::EpcReport(ParseHex("BA D0"), 0x3000, 1);
    Bytes bad =
        wire::Frame(wire::Upload(2), 0x00, Cat({ParseHex("00 02 11 22 30 00 01 06"), inner}));
    bad.back() ^= 0xFF;
    c->Feed(Cat({bad, wire::EpcReport(kEpc12, 0x3000, 1), wire::ReadEnd()}));
    ASSERT_TRUE(Recorder::Get().WaitFor(3));
    std::this_thread::sleep_for(20ms);
    auto r = Recorder::Get().Records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].epc, "BAD0");
    EXPECT_EQ(r[1].epc, wire::Hex(kEpc12));
    EXPECT_EQ(r[2].tagType, ZR_TAG_READ_END);
}

TEST_F(Core, BadCrcReplyIsNotTaken) {
    auto c = Open();
    c->ExpectReply(msg::StopRead::kId, c->ReceivedTotal());
    Bytes reply = Reply(2, 0xFF, {0x00});
    reply[5] ^= 0x01;
    c->Feed(reply);
    EXPECT_EQ(c->WaitReply(), nullptr);
}

// --- frames in pieces ------------------------------------------------------------

class SplitReads : public Core, public ::testing::WithParamInterface<int> {};

TEST_P(SplitReads, FramesArrivingInPiecesAreExtractedWhenWhole) {
    auto c = Open("mem:split", RecordTag, GetParam());
    c->ExpectReply(msg::ReadEpc::kId, c->ReceivedTotal());
    c->Feed(Cat({wire::EpcReport(kEpc12, 0x3000, 1, ParseHex("01 05")), Reply(2, 0x10, {0x00}),
                 wire::Report6B(wire::Seq(8), 4)}));
    FramePtr reply = c->WaitReply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->GetFirstDataByte(), 0);
    ASSERT_TRUE(Recorder::Get().WaitFor(2));
    auto r = Recorder::Get().Records();
    EXPECT_EQ(r[0].epc, wire::Hex(kEpc12));
    EXPECT_EQ(r[0].param1, 5);
    EXPECT_EQ(r[1].tid, "0001020304050607");
}

TEST_P(SplitReads, FrameCompletedByALaterWrite) {
    auto c = Open("mem:split", RecordTag, GetParam());
    Bytes f = wire::EpcReport(kEpc12, 0x3000, 1);
    for (size_t cut : {size_t{1}, size_t{4}, size_t{5}, size_t{8}, f.size() - 1}) {
        Recorder::Get().Reset();
        c->Feed(Bytes(f.begin(), f.begin() + static_cast<long>(cut)));
        std::this_thread::sleep_for(10ms);
        EXPECT_EQ(Recorder::Get().Count(), 0u) << cut;  // incomplete: nothing yet
        c->Feed(Bytes(f.begin() + static_cast<long>(cut), f.end()));
        ASSERT_TRUE(Recorder::Get().WaitFor(1)) << cut;
        EXPECT_EQ(Recorder::Get().Records()[0].epc, wire::Hex(kEpc12));
    }
}

INSTANTIATE_TEST_SUITE_P(ReadSizes, SplitReads, ::testing::Values(1, 3, 1024));

TEST_F(Core, LoneSevenByteReplyIsTakenAtOnce) {
    auto c = Open();
    c->ExpectReply(msg::SetClock::kId, c->ReceivedTotal());
    c->Feed(Reply(1, 0x10, {}));  // seven bytes, nothing after them
    FramePtr reply = c->WaitReply();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->Length(), 7);
    EXPECT_EQ(reply->GetFirstDataByte(), 0);
    EXPECT_EQ(c->ReceivedTotal(), 7u);
}

TEST_F(Core, WaitReplyGivesUpAfterAboutOneSecond) {
    auto c = Open();
    auto t0 = Clock::now();
    EXPECT_EQ(Await(*c, msg::StopRead::kId), nullptr);
    double s = SecondsSince(t0);
    EXPECT_GE(s, 0.9);
    EXPECT_LE(s, 3.0);
}

TEST_F(Core, ReplyOfAnotherKindIsDiscarded) {
    auto c = Open();
    c->ExpectReply(msg::KeepAlive::kId, c->ReceivedTotal());
    c->Feed(Reply(1, 0x11, Cat({Be32(1), Be32(2)})));
    c->Feed(Reply(2, 0x12, {0x00}));  // same MID as the keep-alive answer, other type
    auto t0 = Clock::now();
    EXPECT_EQ(c->WaitReply(), nullptr);
    EXPECT_GE(SecondsSince(t0), 0.9);
}

TEST_F(Core, ReplyThatArrivedBeforeTheRequestIsNotItsAnswer) {
    auto c = Open();
    Bytes stale = Reply(2, 0xFF, {0x07});  // left over from an earlier request
    c->Feed(stale);
    ASSERT_TRUE(WaitUntil([&] { return c->ReceivedTotal() == stale.size(); }));
    auto t0 = Clock::now();
    EXPECT_EQ(Request(*c, std::make_shared<Frame_0010_FF>()), nullptr);
    EXPECT_GE(SecondsSince(t0), 0.9);
    ASSERT_EQ(c->WrittenCount(), 1u);
    EXPECT_EQ(c->Written(0), ParseHex("AA 02 FF 00 00 A4 0F"));
}

TEST_F(Core, FreshReplyIsTakenAndTheStaleOneIsNot) {
    auto c = Open();
    Bytes stale = Reply(2, 0xFF, {0x07});
    c->Feed(stale);
    ASSERT_TRUE(WaitUntil([&] { return c->ReceivedTotal() == stale.size(); }));
    std::this_thread::sleep_for(20ms);  // lets the stale reply reach the slot
    auto serial = c->LockRequests();
    c->ExpectReply(msg::StopRead::kId, c->ReceivedTotal());
    ASSERT_TRUE(c->Send(std::make_shared<Frame_0010_FF>()));
    // The reader answers a little later, after the wait has begun.
    std::thread reader([&] {
        std::this_thread::sleep_for(50ms);
        c->Feed(Reply(2, 0xFF, {0x00}));
    });
    FramePtr reply = c->WaitReply();
    reader.join();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->GetFirstDataByte(), 0);  // not the stale 0x07
}

TEST_F(Core, EveryRequestGetsTheReplyThatFollowsIt) {
    auto c = Open();
    c->SetResponder([](MemoryConnect& m, const Bytes&) { m.Feed(Reply(2, 0xFF, {0x00})); });
    for (int i = 0; i < 5; ++i) {
        FramePtr reply = Request(*c, std::make_shared<Frame_0010_FF>());
        ASSERT_NE(reply, nullptr) << i;
        EXPECT_EQ(reply->GetFirstDataByte(), 0) << i;
    }
}

TEST_F(Core, TwoThreadsRequestingOnOneConnectionEachGetTheirOwnReply) {
    auto c = Open();
    c->SetResponder(EchoResponder);
    constexpr int kRounds = 100;
    std::atomic<int> wrong{0};
    std::thread clock([&] {
        for (int i = 0; i < kRounds; ++i) {
            FramePtr reply = Request(*c, std::make_shared<Frame_0001_10>(1000u + i, 7u));
            const uint8_t* d = nullptr;
            if (!reply || reply->GetData(&d) != 8 || Bytes(d, d + 4) != Be32(1000u + i)) {
                ++wrong;
                break;  // one failure is enough; each costs a reply wait
            }
        }
    });
    std::thread power([&] {
        for (int i = 0; i < kRounds; ++i) {
            int32_t p[1] = {i};
            FramePtr reply = Request(*c, std::make_shared<Frame_0010_01>(p, 1));
            const uint8_t* d = nullptr;
            if (!reply || reply->GetData(&d) != 2 || d[0] != 1 || d[1] != i) {
                ++wrong;
                break;
            }
        }
    });
    clock.join();
    power.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(c->WrittenCount(), 2u * kRounds);
}

// --- keep-alive ---------------------------------------------------------------------

TEST_F(Core, KeepAliveIsAnsweredWithItsBytesAndNoCallback) {
    auto c = Open();
    c->Feed(wire::Frame(wire::Upload(1), 0x12, {0x01, 0x02, 0x03, 0x04}));
    ASSERT_TRUE(WaitUntil([&] { return c->WrittenCount() >= 1; }));
    EXPECT_EQ(c->Written(0), wire::Frame(0x01, 0x12, {0x01, 0x02, 0x03, 0x04}));
    Frame_0001_12 expected(ParseHex("01 02 03 04").data());
    EXPECT_EQ(c->Written(0), wire::Of(expected));
    // A read-end behind it: the only record delivered.
    c->Feed(wire::ReadEnd());
    ASSERT_TRUE(Recorder::Get().WaitFor(1));
    std::this_thread::sleep_for(20ms);
    auto r = Recorder::Get().Records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].tagType, ZR_TAG_READ_END);
    EXPECT_EQ(c->WrittenCount(), 1u);
}

TEST_F(Core, KeepAliveWithMoreDataEchoesTheFirstFour) {
    auto c = Open();
    c->Feed(wire::Frame(wire::Upload(1), 0x12, ParseHex("00 00 00 01 AA BB")));
    ASSERT_TRUE(WaitUntil([&] { return c->WrittenCount() >= 1; }));
    EXPECT_EQ(c->Written(0), ParseHex("AA 01 12 00 04 00 00 00 01 02 C0"));
}

// --- tag records -------------------------------------------------------------------

TEST_F(Core, RecordsCarryTheirFieldsAndTheConnectionString) {
    auto c = Open("192.168.1.116:9090");
    c->Feed(wire::EpcReport(kEpc12, 0x3000, 2,
                            Cat({ParseHex("01 3C 02 44 03 00 02 E2 80 04 00 01 99 05 00 01 01"),
                                 Bytes{0x07}, Be32(0), Be32(1500000)})));
    c->Feed(wire::Report6B(ParseHex("01 02 03 04 05 06 07 08"), 3, ParseHex("01 0A 03 00 01 FE")));
    c->Feed(wire::ReadEnd());
    ASSERT_TRUE(Recorder::Get().WaitFor(3));
    auto r = Recorder::Get().Records();
    ASSERT_EQ(r.size(), 3u);

    EXPECT_EQ(r[0].tagType, ZR_TAG_EPC);
    EXPECT_EQ(r[0].connectString, "192.168.1.116:9090");
    EXPECT_EQ(r[0].connectStringLen, 18);
    EXPECT_EQ(r[0].epc, "E20034120123456789ABCDEF");
    EXPECT_EQ(r[0].epcLen, 24);
    EXPECT_EQ(r[0].pc, "3000");
    EXPECT_EQ(r[0].pcLen, 4);
    EXPECT_EQ(r[0].antenna, 2);
    EXPECT_EQ(r[0].param1, 0x3C);
    EXPECT_EQ(r[0].param2, 0x44);
    EXPECT_EQ(r[0].tid, "E280");
    EXPECT_EQ(r[0].userData, "99");
    EXPECT_EQ(r[0].reservedData, "01");
    std::time_t zero = 0;
    std::tm tm{};
    LocalCalendar(zero, &tm);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%04d-%02d-%02d %02d:%02d:%02d.500", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    EXPECT_EQ(r[0].time, expected);
    EXPECT_EQ(r[0].timeLen, 23);

    EXPECT_EQ(r[1].tagType, ZR_TAG_6B);
    EXPECT_EQ(r[1].connectString, "192.168.1.116:9090");
    EXPECT_EQ(r[1].tid, "0102030405060708");
    EXPECT_EQ(r[1].tidLen, 16);
    EXPECT_EQ(r[1].antenna, 3);
    EXPECT_EQ(r[1].param1, 0x0A);
    EXPECT_EQ(r[1].userData, "FE");
    EXPECT_EQ(r[1].epcLen, 0);

    EXPECT_EQ(r[2].tagType, ZR_TAG_READ_END);
    EXPECT_EQ(r[2].connectString, "192.168.1.116:9090");
    EXPECT_EQ(r[2].epcLen, 0);
    EXPECT_EQ(r[2].tidLen, 0);
    EXPECT_EQ(r[2].antenna, 0);
}

TEST_F(Core, RecordsArriveInArrivalOrder) {
    auto c = Open("mem:order");
    constexpr uint32_t kReports = 5000;
    Bytes all;
    for (uint32_t i = 0; i < kReports; ++i) {
        Bytes f = (i % 250 == 249) ? wire::Report6B(Cat({Be32(0), Be32(i)}), 1)
                                   : wire::EpcReport(Be32(i), 0x1000, 1);
        all.insert(all.end(), f.begin(), f.end());
    }
    // In uneven pieces.
    size_t pos = 0;
    for (size_t piece = 1; pos < all.size(); piece = piece * 7 % 4093 + 1) {
        size_t n = std::min(piece, all.size() - pos);
        c->Feed(all.data() + pos, n);
        pos += n;
    }
    ASSERT_TRUE(Recorder::Get().WaitFor(kReports, 10s));
    auto r = Recorder::Get().Records();
    ASSERT_EQ(r.size(), kReports);
    for (uint32_t i = 0; i < kReports; ++i) {
        std::string id = wire::Hex(Be32(i));
        if (i % 250 == 249)
            ASSERT_EQ(r[i].tid, "00000000" + id) << i;
        else
            ASSERT_EQ(r[i].epc, id) << i;
    }
}

TEST_F(Core, TwoConnectionsEachStampTheirOwnConnectionString) {
    auto a = Open("reader-A:1");
    auto b = Open("reader-B:2");
    constexpr uint32_t kEach = 300;
    auto feed = [](MemoryConnect& c) {
        for (uint32_t i = 0; i < kEach; ++i) c.Feed(wire::EpcReport(Be32(i), 0x3000, 1));
    };
    std::thread fa([&] { feed(*a); });
    std::thread fb([&] { feed(*b); });
    fa.join();
    fb.join();
    ASSERT_TRUE(Recorder::Get().WaitFor(2 * kEach));
    auto r = Recorder::Get().Records();
    uint32_t nextA = 0, nextB = 0;
    std::thread::id threadA, threadB;
    for (const Record& rec : r) {
        if (rec.connectString == "reader-A:1") {
            EXPECT_EQ(rec.epc, wire::Hex(Be32(nextA++)));
            if (threadA == std::thread::id{}) threadA = rec.thread;
            EXPECT_EQ(rec.thread, threadA);
        } else {
            ASSERT_EQ(rec.connectString, "reader-B:2");
            EXPECT_EQ(rec.epc, wire::Hex(Be32(nextB++)));
            if (threadB == std::thread::id{}) threadB = rec.thread;
            EXPECT_EQ(rec.thread, threadB);
        }
    }
    EXPECT_EQ(nextA, kEach);
    EXPECT_EQ(nextB, kEach);
    EXPECT_NE(threadA, threadB);  // each connection has its own callback thread
}

TEST_F(Core, NullCallbackIsNeverCalled) {
    auto c = Open("mem:null", nullptr);
    c->ExpectReply(msg::StopRead::kId, c->ReceivedTotal());
    c->Feed(Cat({wire::EpcReport(kEpc12, 0x3000, 1), wire::Report6B(wire::Seq(8), 1),
                 wire::ReadEnd(), Reply(2, 0xFF, {0x00})}));
    // The reply queued behind the reports arrives: they were all handled.
    ASSERT_NE(c->WaitReply(), nullptr);
    EXPECT_EQ(Recorder::Get().Count(), 0u);
}

// --- link state --------------------------------------------------------------------

TEST_F(Core, SendFailsAfterTheReaderHangsUp) {
    auto c = Open();
    EXPECT_TRUE(c->Send(std::make_shared<Frame_0010_FF>()));
    c->HangUp();
    ASSERT_TRUE(WaitUntil([&] { return !c->IsConnected(); }));
    EXPECT_FALSE(c->Send(std::make_shared<Frame_0010_FF>()));
    auto t0 = Clock::now();
    EXPECT_EQ(Await(*c, msg::StopRead::kId), nullptr);
    EXPECT_LT(SecondsSince(t0), 0.9);  // no reply can come: no full wait
    EXPECT_EQ(c->WrittenCount(), 1u);
}

TEST_F(Core, HangUpAfterDataStillDeliversIt) {
    auto c = Open();
    c->Feed(wire::EpcReport(kEpc12, 0x3000, 1));
    c->HangUp();
    ASSERT_TRUE(Recorder::Get().WaitFor(1));
}

TEST_F(Core, SendRefusesFailedWritesAndOversizeFrames) {
    auto c = Open();
    c->SetWriteFails(true);
    EXPECT_FALSE(c->Send(std::make_shared<Frame_0010_FF>()));
    c->SetWriteFails(false);
    std::vector<uint8_t> big(1024, 1);
    EXPECT_FALSE(c->Send(std::make_shared<Frame_0010_11>(
        1u, 3, big.data(), 1024, 0, nullptr, 0, uint16_t{0}, uint16_t{0}, nullptr, uint8_t{0})));
    EXPECT_FALSE(c->Send(nullptr));
    EXPECT_EQ(c->WrittenCount(), 0u);
}

TEST_F(Core, CloseIsIdempotentAndSendFailsAfterIt) {
    auto c = Open();
    c->Close();
    EXPECT_FALSE(c->IsConnected());
    c->Close();
    EXPECT_FALSE(c->Send(std::make_shared<Frame_0010_FF>()));
    EXPECT_EQ(Await(*c, msg::StopRead::kId), nullptr);
}

std::mutex g_selfMutex;
std::shared_ptr<MemoryConnect> g_self;

int32_t ZR_CALL CloseOwnConnection(ZR_TAG* tag) {
    std::shared_ptr<MemoryConnect> self;
    {
        std::lock_guard lock(g_selfMutex);
        self = g_self;
    }
    if (self) self->Close();
    Recorder::Get().Add(*tag);
    return 0;
}

TEST_F(Core, CallbackClosingItsOwnConnectionNeitherCrashesNorHangs) {
    auto c = std::make_shared<MemoryConnect>("mem:self");
    c->SetCallBack(CloseOwnConnection);
    ASSERT_TRUE(c->Open());
    {
        std::lock_guard lock(g_selfMutex);
        g_self = c;
    }
    c->Feed(Cat({wire::EpcReport(kEpc12, 0x3000, 1), wire::EpcReport(kEpc12, 0x3000, 1)}));
    ASSERT_TRUE(Recorder::Get().WaitFor(1));
    EXPECT_FALSE(c->IsConnected());
    {
        std::lock_guard lock(g_selfMutex);
        g_self.reset();
    }
    c->Close();
    c.reset();  // the last owner may now be the ending callback thread
    // A Close from a callback leaves the joining to whoever closes all.
    BaseConnect::JoinDeferredThreads();
}

// --- back-pressure -------------------------------------------------------------------

TEST_F(Core, SlowCallbackWithMoreReportsThanTheQueueHoldsLosesNothing) {
    auto c = Open("mem:pressure");
    constexpr uint32_t kReports = 40000;  // ~3 MB: more than the queue holds
    static_assert(kReports > BaseConnect::kQueueCapacity * 2);
    Bytes all;
    all.reserve(kReports * 74);
    for (uint32_t i = 0; i < kReports; ++i) {
        Bytes epc = Cat({Be32(i), Bytes(58, 0xEE)});
        Bytes f = wire::EpcReport(epc, 0x3000, 1);
        all.insert(all.end(), f.begin(), f.end());
    }
    ASSERT_EQ(all.size(), size_t{kReports} * 74);
    Recorder::Get().CloseGate();  // the callback does not return for now
    Recorder::Get().SlowEvery(4000);
    c->Feed(all);
    // The other worker takes over the reading while the callback hangs,
    // until the queue is full; then reading stops (back-pressure): received
    // bytes stop short of what was fed, and stay there.
    ASSERT_TRUE(
        WaitUntil([&] { return c->ReceivedTotal() >= BaseConnect::kQueueCapacity * 74; }, 10s))
        << "nobody took over the reading while the callback hung: " << c->ReceivedTotal();
    uint64_t received = 0;
    int unchanged = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const uint64_t now = c->ReceivedTotal();
            unchanged = now == received ? unchanged + 1 : 0;
            received = now;
            std::this_thread::sleep_for(100ms);
            return unchanged >= 3;
        },
        20s))
        << "reading did not come to a stop";
    EXPECT_GE(received, BaseConnect::kQueueCapacity * 74) << "the queue did not fill";
    EXPECT_LT(received, all.size());
    Recorder::Get().OpenGate();
    ASSERT_TRUE(Recorder::Get().WaitFor(kReports, 60s)) << Recorder::Get().Count();
    auto r = Recorder::Get().Records();
    ASSERT_EQ(r.size(), kReports);
    for (uint32_t i = 0; i < kReports; ++i)
        ASSERT_EQ(r[i].epc.substr(0, 8), wire::Hex(Be32(i))) << i;
    EXPECT_EQ(c->ReceivedTotal(), all.size());
}

}  // namespace
}  // namespace zarn
