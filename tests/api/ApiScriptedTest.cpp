// The exports against a scripted reader over TCP: exact frames sent, and
// replies a well-behaved reader would never give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "ZarnReaderAPI.h"
#include "connect/TcpConnect.h"
#include "tests/support/ScriptedReader.h"

namespace {

using zarn::testing::Bytes;
using zarn::testing::MakeFrame;
using zarn::testing::ScriptedReader;

// The reply a reader gives to `request`: same type and MID, given data.
Bytes ReplyTo(const Bytes& request, const Bytes& data) {
    return MakeFrame(request[1] & 0x0F, request[2], data);
}

Bytes DataOf(const Bytes& frame) {
    return Bytes(frame.begin() + 5, frame.end() - 2);
}

class ScriptedApiTest : public ::testing::Test {
protected:
    // Answers every request with `data` unless a test sets another script.
    void Start(ScriptedReader::Handler handler) {
        reader_ = std::make_unique<ScriptedReader>(std::move(handler));
        cs_ = reader_->ConnectString();
        ASSERT_EQ(ZROpenTcpConnect(cs_.c_str(), nullptr), ZR_OK);
    }
    void StartAnswering(const Bytes& data) {
        Start([data](const Bytes& request) { return ReplyTo(request, data); });
    }
    void TearDown() override { ZRCloseAllConnect(); }

    std::unique_ptr<ScriptedReader> reader_;
    std::string cs_;
};

TEST_F(ScriptedApiTest, MacReplyIsFormattedInUpperCaseWithDashes) {
    StartAnswering({0x00, 0x0C, 0x29, 0xAB, 0xCD, 0xEF});
    char mac[32] = "unchanged";
    EXPECT_EQ(ZRGetReaderMAC(cs_.c_str(), mac), 0);
    EXPECT_STREQ(mac, "00-0C-29-AB-CD-EF");
    ASSERT_TRUE(reader_->WaitForRequests(1));
    EXPECT_EQ(reader_->Requests()[0], (Bytes{0xAA, 0x01, 0x06, 0x00, 0x00, 0x94, 0x7B}));
}

TEST_F(ScriptedApiTest, ShortMacReplyReturnsItsStatusAndLeavesTheBuffer) {
    StartAnswering({0x05, 1, 2, 3, 4});
    char mac[32] = "unchanged";
    EXPECT_EQ(ZRGetReaderMAC(cs_.c_str(), mac), 5);
    EXPECT_STREQ(mac, "unchanged");
}

// A reply that fails its check with a first byte of 0 must not read as
// success with nothing written.
TEST_F(ScriptedApiTest, FailedCheckWithZeroStatusIsNotSuccess) {
    StartAnswering({0x00, 0x01});
    char text[64] = "unchanged";
    uint32_t seconds = 7, runTime = 7;
    EXPECT_EQ(ZRGetReaderMAC(cs_.c_str(), text), ZR_ERR_NO_REPLY);
    EXPECT_EQ(ZRGetReaderTime(cs_.c_str(), &seconds, nullptr), ZR_ERR_NO_REPLY);
    EXPECT_EQ(ZRGetBaseBandInfo(cs_.c_str(), text), ZR_ERR_NO_REPLY);
    char model[64] = "unchanged";
    EXPECT_EQ(ZRGetReaderInfo(cs_.c_str(), text, model, &runTime), ZR_ERR_NO_REPLY);
    EXPECT_STREQ(text, "unchanged");
    EXPECT_STREQ(model, "unchanged");
    EXPECT_EQ(seconds, 7u);
    EXPECT_EQ(runTime, 7u);
}

TEST_F(ScriptedApiTest, ReaderInfoIsDecoded) {
    StartAnswering(
        {0x00, 0x00, 0x02, 0x05, 0x00, 0x04, 'a', 'b', 'c', 'd', 0x00, 0x00, 0x0E, 0x10});
    char version[32] = {}, model[64] = {};
    uint32_t runTime = 0;
    EXPECT_EQ(ZRGetReaderInfo(cs_.c_str(), version, model, &runTime), 0);
    EXPECT_STREQ(version, "2.5");
    EXPECT_STREQ(model, "abcd");
    EXPECT_EQ(runTime, 3600u);
}

TEST_F(ScriptedApiTest, ModelLengthRunningPastTheReplyFailsTheCheck) {
    // Claims a 200-character model name in a 14-byte reply.
    StartAnswering({0x03, 0x00, 0x02, 0x05, 0x00, 0xC8, 'a', 'b', 'c', 'd', 0, 0, 0x0E, 0x10});
    char version[32] = "v", model[300] = "m";
    uint32_t runTime = 1;
    EXPECT_EQ(ZRGetReaderInfo(cs_.c_str(), version, model, &runTime), 3);
    EXPECT_STREQ(model, "m");
}

TEST_F(ScriptedApiTest, SerialNumberWithoutDataIsEmpty) {
    StartAnswering({});
    char serial[64] = "unchanged";
    EXPECT_EQ(ZRGetReaderSN(cs_.c_str(), serial), 0);
    EXPECT_STREQ(serial, "");
}

TEST_F(ScriptedApiTest, TimeWithNullMicrosWritesOnlySeconds) {
    StartAnswering({0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x01, 0x00});
    uint32_t seconds = 0, micros = 0;
    EXPECT_EQ(ZRGetReaderTime(cs_.c_str(), &seconds, nullptr), 0);
    EXPECT_EQ(seconds, 42u);
    EXPECT_EQ(ZRGetReaderTime(cs_.c_str(), &seconds, &micros), 0);
    EXPECT_EQ(micros, 256u);
}

TEST_F(ScriptedApiTest, PowerReplyFillsTheWholeArray) {
    StartAnswering({0x01, 0x1E, 0x02, 0x19});
    int32_t powers[24];
    std::fill(std::begin(powers), std::end(powers), 99);
    EXPECT_EQ(ZRGetReaderPower(cs_.c_str(), powers, 24), 0);
    EXPECT_EQ(powers[0], 30);
    EXPECT_EQ(powers[1], 25);
    for (int i = 2; i < 24; ++i) EXPECT_EQ(powers[i], -1) << i;
}

TEST_F(ScriptedApiTest, SetPowerWithAllEntriesUnsetSendsNoPairs) {
    StartAnswering({0x04});
    int32_t powers[24];
    std::fill(std::begin(powers), std::end(powers), -1);
    EXPECT_EQ(ZRSetReaderPower(cs_.c_str(), powers, 24), 4);
    ASSERT_TRUE(reader_->WaitForRequests(1));
    EXPECT_EQ(reader_->Requests()[0], (Bytes{0xAA, 0x02, 0x01, 0x00, 0x00, 0x28, 0x14}));
}

TEST_F(ScriptedApiTest, StatusByteIsReturnedAndEmptyReplyIsSuccess) {
    StartAnswering({0x05});
    EXPECT_EQ(ZRSetReaderTime(cs_.c_str(), 1, 2), 5);
    ASSERT_TRUE(reader_->WaitForRequests(1));
    EXPECT_EQ(reader_->Requests()[0],
              (Bytes{0xAA, 0x01, 0x10, 0x00, 0x08, 0, 0, 0, 1, 0, 0, 0, 2, 0xA7, 0x0F}));
}

TEST_F(ScriptedApiTest, ReplyWithoutDataIsSuccessForCommands) {
    StartAnswering({});
    EXPECT_EQ(ZRSetReaderTime(cs_.c_str(), 1, 2), 0);
}

// The reader commands' exact frames on the wire.
struct FrameCase {
    const char* name;
    std::function<int32_t(const char*)> call;
    Bytes data;  // the request's data bytes
};

class SentFrameTest : public ScriptedApiTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(SentFrameTest, SendsExactlyTheseDataBytes) {
    StartAnswering({0x00});
    EXPECT_EQ(GetParam().call(cs_.c_str()), 0);
    ASSERT_TRUE(reader_->WaitForRequests(1));
    EXPECT_EQ(DataOf(reader_->Requests()[0]), GetParam().data);
}

const int32_t kNoDefaults[4] = {-1, 12, -1, -1};

INSTANTIATE_TEST_SUITE_P(
    Commands, SentFrameTest,
    ::testing::Values(
        FrameCase{"ReadEpcPlain",
                  [](const char* cs) {
                      return ZRReadEPC(cs, 1, 0, 1, nullptr, nullptr, nullptr, 0, nullptr, 0);
                  },
                  {0x01, 0x00}},
        FrameCase{"ReadEpcEmptyPasswordStillSent",
                  [](const char* cs) {
                      return ZRReadEPC(cs, 1, 0, 1, "", nullptr, nullptr, 0, nullptr, 0);
                  },
                  {0x01, 0x00, 0x05, 0, 0, 0, 0}},
        FrameCase{"ReadEpcTidFixedLength",
                  [](const char* cs) {
                      return ZRReadEPC(cs, 0xF, 1, 2, nullptr, nullptr, nullptr, 0, kNoDefaults, 4);
                  },
                  {0x0F, 0x01, 0x02, 0x01, 0x0C}},
        FrameCase{"ReadEpcMatch",
                  [](const char* cs) {
                      return ZRReadEPC(cs, 1, 0, 1, nullptr, "1,0,32,E2003412", nullptr, 0, nullptr,
                                       0);
                  },
                  {0x01, 0x00, 0x01, 0x00, 0x08, 0x01, 0x00, 0x20, 0x20, 0xE2, 0x00, 0x34, 0x12}},
        FrameCase{"ReadEpcBadMatchSentWithoutFilter",
                  [](const char* cs) {
                      return ZRReadEPC(cs, 1, 0, 1, nullptr, "4,0,8,AA", nullptr, 0, nullptr, 0);
                  },
                  {0x01, 0x00}},
        FrameCase{"Read6BNeverSendsPassword",
                  [](const char* cs) {
                      return ZRRead6B(cs, 1, 0, 5, "12345678", nullptr, nullptr, 0, nullptr, 0);
                  },
                  {0x01, 0x00, 0x01, 0x01, 0x00, 0x06}},
        FrameCase{"WriteOddDataPadded",
                  [](const char* cs) {
                      return ZRWriteEPC(cs, 1, 3, "ABC", 1, nullptr, nullptr, 2, 0, 0);
                  },
                  {0x01, 0x03, 0x00, 0x02, 0x00, 0x02, 0xAB, 0xC0}},
        FrameCase{"WriteEpcWithPcWord",
                  [](const char* cs) {
                      return ZRWriteEPC(cs, 1, 1, "E20034120000000000000001", 1, "", nullptr, 0, 0,
                                        0);
                  },
                  {0x01, 0x01, 0x00, 0x01, 0x00, 0x0E, 0x30, 0x00, 0xE2, 0x00,
                   0x34, 0x12, 0,    0,    0,    0,    0,    0,    0,    0x01}},
        FrameCase{
            "WriteMatchPaddedToWholeWord",
            [](const char* cs) { return ZRWriteEPC(cs, 1, 3, "1234", 1, "E2", nullptr, 0, 0, 0); },
            {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0x12, 0x34, 0x01, 0x00, 0x06, 0x01, 0x00, 0x20,
             0x10, 0xE2, 0x00}},
        FrameCase{"WritePasswordAndOption",
                  [](const char* cs) {
                      return ZRWriteEPC(cs, 1, 3, "1234", 1, nullptr, "0A0B0C0D", 0, 0, 1);
                  },
                  {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0x12, 0x34, 0x02, 0x0A, 0x0B, 0x0C, 0x0D,
                   0x03, 0x01}},
        FrameCase{"LockPlain",
                  [](const char* cs) { return ZRLockTag(cs, 1, 2, 1, 1, nullptr, nullptr, 0); },
                  {0x01, 0x02, 0x01}},
        FrameCase{"LockAntenna9",
                  [](const char* cs) { return ZRLockTag(cs, 0x100, 2, 1, 1, "", nullptr, 0); },
                  {0x00, 0x02, 0x01, 0x04, 0x00, 0x01}}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// Calls that must fail with nothing sent.
TEST_F(ScriptedApiTest, RefusedArgumentsSendNothing) {
    StartAnswering({0x00});
    const char* cs = cs_.c_str();
    char buffer[64];
    const char* big = nullptr;
    std::string longData(2100, 'A');
    big = longData.c_str();
    std::vector<int32_t> manyPowers(300, 10);
    struct Case {
        const char* what;
        int32_t result;
    } cases[] = {
        {"write: 7-char password", ZRWriteEPC(cs, 1, 3, "1234", 1, nullptr, "1234567", 0, 0, 0)},
        {"write: 9-char password", ZRWriteEPC(cs, 1, 3, "1234", 1, nullptr, "123456789", 0, 0, 0)},
        {"write: null data", ZRWriteEPC(cs, 1, 3, nullptr, 1, nullptr, nullptr, 0, 0, 0)},
        {"write: empty data", ZRWriteEPC(cs, 1, 3, "", 1, nullptr, nullptr, 0, 0, 0)},
        {"write: G in data", ZRWriteEPC(cs, 1, 3, "12G4", 1, nullptr, nullptr, 0, 0, 0)},
        {"write: space in data", ZRWriteEPC(cs, 1, 3, "12 4", 1, nullptr, nullptr, 0, 0, 0)},
        {"write: bad match", ZRWriteEPC(cs, 1, 3, "1234", 1, "E2X", nullptr, 0, 0, 0)},
        {"write: too long for a frame", ZRWriteEPC(cs, 1, 3, big, 1, nullptr, nullptr, 0, 0, 0)},
        {"lock: bad match", ZRLockTag(cs, 1, 2, 1, 1, "ZZ", nullptr, 0)},
        {"lock: short password", ZRLockTag(cs, 1, 2, 1, 1, nullptr, "1", 0)},
        // A password that is not hex would go out as some other password.
        {"write: non-hex password", ZRWriteEPC(cs, 1, 3, "1234", 1, nullptr, "ZZZZZZZZ", 0, 0, 0)},
        {"lock: non-hex password", ZRLockTag(cs, 1, 2, 1, 1, nullptr, "1234567G", 0)},
        {"read: non-hex password",
         ZRReadEPC(cs, 1, 0, 1, "ZZZZZZZZ", nullptr, nullptr, 0, nullptr, 0)},
        {"read: short password", ZRReadEPC(cs, 1, 0, 1, "1234", nullptr, nullptr, 0, nullptr, 0)},
        // 32 match bytes would travel as a 0-bit match: every tag.
        {"write: 32-byte match",
         ZRWriteEPC(cs, 1, 3, "1234", 1, std::string(64, 'E').c_str(), nullptr, 0, 0, 0)},
        {"lock: 32-byte match",
         ZRLockTag(cs, 1, 2, 1, 1, std::string(64, 'E').c_str(), nullptr, 0)},
        {"write: match padded to 32 bytes",
         ZRWriteEPC(cs, 1, 3, "1234", 1, std::string(62, 'E').c_str(), nullptr, 0, 0, 0)},
        {"6B: extra text too long", ZRRead6B(cs, 1, 0, 1, nullptr, big, nullptr, 0, nullptr, 0)},
        {"time: null seconds", ZRGetReaderTime(cs, nullptr, nullptr)},
        {"set power: antenna above 255",
         ZRSetReaderPower(cs, manyPowers.data(), static_cast<int32_t>(manyPowers.size()))},
        {"get power: null array", ZRGetReaderPower(cs, nullptr, 4)},
        {"mac: null buffer", ZRGetReaderMAC(cs, nullptr)},
        {"sn: null buffer", ZRGetReaderSN(cs, nullptr)},
        {"info: null model", ZRGetReaderInfo(cs, buffer, nullptr, nullptr)},
        {"null connection", ZRGetReaderSN(nullptr, buffer)},
        {"not open", ZRGetReaderSN("127.0.0.1:1", buffer)},
        {"read: not open", ZRReadEPC("nope", 1, 0, 1, nullptr, nullptr, nullptr, 0, nullptr, 0)},
        {"stop: not open", ZRStopRead("nope")},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, ZR_ERR_NOT_SENT) << c.what;
    // A marker request proves the link works and that nothing came before it.
    EXPECT_EQ(ZRSetReaderTime(cs, 0, 0), 0);
    ASSERT_TRUE(reader_->WaitForRequests(1));
    auto requests = reader_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0][2], 0x10);
}

TEST_F(ScriptedApiTest, TheLongestMatchIsSentWithItsBitCount) {
    StartAnswering({0x00});
    // 30 bytes: 31 would not be whole 16-bit words. 240 bits fit the byte.
    const std::string match(60, 'A');
    EXPECT_EQ(ZRWriteEPC(cs_.c_str(), 1, 3, "1234", 1, match.c_str(), "00000000", 0, 0, 0), 0);
    EXPECT_EQ(ZRReadEPC(cs_.c_str(), 1, 0, 1, "", nullptr, nullptr, 0, nullptr, 0), 0)
        << "\"\" stays the all-zero password";
    ASSERT_TRUE(reader_->WaitForRequests(2));
    const Bytes data = DataOf(reader_->Requests()[0]);
    // antenna, bank, start, count, data, then the match: 01, length, area,
    // start (2), bits, bytes.
    const Bytes match_param = {0x01, 0x00, 30 + 4, 0x01, 0x00, 0x20, 240};
    EXPECT_NE(std::search(data.begin(), data.end(), match_param.begin(), match_param.end()),
              data.end());
    const Bytes read = DataOf(reader_->Requests()[1]);
    const Bytes zero_password = {0x05, 0x00, 0x00, 0x00, 0x00};  // the read request's password
    EXPECT_NE(std::search(read.begin(), read.end(), zero_password.begin(), zero_password.end()),
              read.end());
}

TEST_F(ScriptedApiTest, StopSendsOneRequestWhenTheFirstIsAccepted) {
    StartAnswering({0x00});
    EXPECT_EQ(ZRStopRead(cs_.c_str()), 0);
    EXPECT_EQ(ZRSetReaderTime(cs_.c_str(), 0, 0), 0);  // marker
    ASSERT_TRUE(reader_->WaitForRequests(2));
    auto requests = reader_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], (Bytes{0xAA, 0x02, 0xFF, 0x00, 0x00, 0xA4, 0x0F}));
}

TEST_F(ScriptedApiTest, StopTriesThreeTimesAndReturnsTheLastStatus) {
    StartAnswering({0x07});
    EXPECT_EQ(ZRStopRead(cs_.c_str()), 7);
    EXPECT_EQ(reader_->Requests().size(), 3u);
}

TEST_F(ScriptedApiTest, SilentReaderGivesNoReplyAfterAboutOneSecond) {
    Start([](const Bytes&) { return Bytes{}; });
    char serial[64];
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(ZRGetReaderSN(cs_.c_str(), serial), ZR_ERR_NO_REPLY);
    auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

// A reply to another request, or a reply of the right kind that was already
// there before the request went out, is not the answer.
TEST_F(ScriptedApiTest, StaleReplyIsNotTakenAsTheAnswer) {
    // Outlives the test body: the reader's thread, which counts here, is
    // joined only when the fixture goes.
    static std::atomic<int> calls;
    calls = 0;
    Start([&](const Bytes& request) {
        // The first request is answered late (after its wait ran out); the
        // second is never answered.
        if (calls++ == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1300));
            return ReplyTo(request, {'O', 'L', 'D'});
        }
        return Bytes{};
    });
    char serial[64] = "unchanged";
    EXPECT_EQ(ZRGetReaderSN(cs_.c_str(), serial), ZR_ERR_NO_REPLY);
    // The late reply arrives while nothing waits; the next request must not
    // take it.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(ZRGetReaderSN(cs_.c_str(), serial), ZR_ERR_NO_REPLY);
    EXPECT_STREQ(serial, "unchanged");
}

// A reply followed in the same segment by a frame that answers something
// else: the matching reply came first and is the answer, every time.
struct TrailerCase {
    const char* name;
    Bytes trailer;
};

void PrintTo(const TrailerCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyWithTrailer : public ScriptedApiTest,
                         public ::testing::WithParamInterface<TrailerCase> {};

TEST_P(ReplyWithTrailer, TheMatchingReplyIsNotLostToTheFrameBehindIt) {
    const Bytes trailer = GetParam().trailer;
    std::atomic<uint8_t> clock{0};
    Start([&](const Bytes& request) {
        Bytes out = ReplyTo(request, {0, 0, 0, ++clock, 0, 0, 0, 0});
        out.insert(out.end(), trailer.begin(), trailer.end());
        return out;
    });
    for (uint32_t i = 1; i <= 3; ++i) {
        uint32_t seconds = 0;
        EXPECT_EQ(ZRGetReaderTime(cs_.c_str(), &seconds, nullptr), ZR_OK) << "request " << i;
        EXPECT_EQ(seconds, i) << "request " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyWithTrailer,
    ::testing::Values(
        TrailerCase{"a reply with another MID", MakeFrame(1, 0x06, {1, 2, 3, 4, 5, 6})},
        TrailerCase{"a reply of another type", MakeFrame(2, 0x11, {0x00})},
        TrailerCase{"a stop acknowledgement", MakeFrame(2, 0xFF, {0x00})},
        TrailerCase{"a second clock reply", MakeFrame(1, 0x11, {0, 0, 0, 99, 0, 0, 0, 0})}),
    [](const ::testing::TestParamInfo<TrailerCase>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST_F(ScriptedApiTest, ReaderThatHangsUpFailsLaterRequestsPromptly) {
    StartAnswering({0x00});
    char serial[64];
    EXPECT_EQ(ZRGetReaderSN(cs_.c_str(), serial), 0);
    reader_->HangUp();
    // The receive thread sees the end of the stream; from then on nothing
    // can be sent.
    int32_t result = 0;
    for (int i = 0; i < 50 && result != ZR_ERR_NOT_SENT; ++i) {
        result = ZRGetReaderSN(cs_.c_str(), serial);
        if (result != ZR_ERR_NOT_SENT) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(result, ZR_ERR_NOT_SENT);
}

TEST_F(ScriptedApiTest, KeepAliveIsEchoedOverTcp) {
    StartAnswering({0x00});
    ASSERT_TRUE(reader_->WaitForClient());
    reader_->Push(MakeFrame(1, 0x12, {1, 2, 3, 4}, true));
    ASSERT_TRUE(reader_->WaitForRequests(1));
    EXPECT_EQ(reader_->Requests()[0], MakeFrame(1, 0x12, {1, 2, 3, 4}));
}

// --- a reader that misbehaves -------------------------------------------------

struct StrayCase {
    const char* name;
    Bytes garbage;
};

void PrintTo(const StrayCase& c, std::ostream* os) {
    *os << c.name;
}

// Bytes that cannot begin a valid frame, in front of a reply or a report.
const StrayCase kStrays[] = {
    {"a stray AA", {0xAA}},
    {"AA 00", {0xAA, 0x00}},
    {"AA FF FF", {0xAA, 0xFF, 0xFF}},
    {"an AA with a plausible header and a long length", {0xAA, 0x12, 0x00, 0x04, 0x00}},
    {"garbage holding a fake frame with a bad CRC",
     {0x31, 0xAA, 0x05, 0x33, 0x00, 0x02, 0x41, 0x42, 0x00, 0x00}},
};

class StrayBytes : public ::testing::TestWithParam<StrayCase> {
protected:
    void TearDown() override { ZRCloseAllConnect(); }
};

TEST_P(StrayBytes, TheReplyBehindThemStillArrives) {
    // An idle link: nothing follows the reply that could settle a false
    // start by itself. The reader-information reply (AA 01 00 ...) read
    // from behind "AA 00" gives a plausible length of 256.
    const Bytes garbage = GetParam().garbage;
    ScriptedReader reader([&](const Bytes& request) {
        Bytes out = garbage;
        Bytes reply = ReplyTo(request, {0, 0, 2, 5, 0, 4, 'Z', 'R', '1', '2', 0, 0, 0x0E, 0x10});
        out.insert(out.end(), reply.begin(), reply.end());
        return out;
    });
    const std::string cs = reader.ConnectString();
    ASSERT_EQ(ZROpenTcpConnect(cs.c_str(), nullptr), ZR_OK);
    char version[16] = {}, model[1015] = {};
    uint32_t runTime = 0;
    EXPECT_EQ(ZRGetReaderInfo(cs.c_str(), version, model, &runTime), 0);
    EXPECT_STREQ(model, "ZR12");
    EXPECT_EQ(runTime, 3600u);
    EXPECT_EQ(ZRGetReaderInfo(cs.c_str(), version, model, &runTime), 0) << "the next request";
}

std::atomic<int> g_strayReports{0};
int32_t ZR_CALL CountStrayReport(ZR_TAG* tag) {
    if (tag->tagType == ZR_TAG_EPC && std::strcmp(tag->epc, "E2003412") == 0) ++g_strayReports;
    return 0;
}

TEST_P(StrayBytes, NoReportBehindThemIsLost) {
    ScriptedReader reader([](const Bytes& request) { return ReplyTo(request, {0x00}); });
    const std::string cs = reader.ConnectString();
    g_strayReports = 0;
    ASSERT_EQ(ZROpenTcpConnect(cs.c_str(), CountStrayReport), ZR_OK);
    ASSERT_TRUE(reader.WaitForClient());
    // EPC report: EPC length, EPC, PC word, antenna.
    const Bytes report =
        MakeFrame(2, 0x00, {0x00, 0x04, 0xE2, 0x00, 0x34, 0x12, 0x10, 0x00, 0x01}, true);
    Bytes burst = GetParam().garbage;
    burst.insert(burst.end(), report.begin(), report.end());
    ASSERT_TRUE(reader.Push(burst));
    // A false start that announces more bytes than follow holds the report
    // back until the link has been quiet for the long pause
    // (BaseConnect::kGiveUpAfterMs): it could have been a real report whose
    // data holds this one.
    for (int i = 0; i < 1500 && g_strayReports < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_strayReports.load(), 1) << "the report behind the garbage within 15 seconds";
    // And in a flowing stream: garbage between reports costs none of them.
    Bytes stream;
    for (int i = 0; i < 20; ++i) {
        stream.insert(stream.end(), GetParam().garbage.begin(), GetParam().garbage.end());
        stream.insert(stream.end(), report.begin(), report.end());
    }
    ASSERT_TRUE(reader.Push(stream));
    for (int i = 0; i < 1500 && g_strayReports < 21; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_strayReports.load(), 21) << "every report behind the garbage within 15 seconds";
}

// Reports stream on an otherwise idle link and a false start sits in front
// of them: each request's reply lies behind reports, inside the bytes the
// false start holds back. Every request still gets its reply at once, and
// the reports all come out once the long quiet gives the false start up.
TEST_P(StrayBytes, RepliesBehindReportsBehindThemStillArrive) {
    const Bytes garbage = GetParam().garbage;
    const Bytes report =
        MakeFrame(2, 0x00, {0x00, 0x04, 0xE2, 0x00, 0x34, 0x12, 0x10, 0x00, 0x01}, true);
    ScriptedReader reader([&](const Bytes& request) {
        Bytes out = garbage;
        for (int i = 0; i < 2; ++i) out.insert(out.end(), report.begin(), report.end());
        Bytes reply = ReplyTo(request, {0, 0, 2, 5, 0, 4, 'Z', 'R', '1', '2', 0, 0, 0x0E, 0x10});
        out.insert(out.end(), reply.begin(), reply.end());
        return out;
    });
    const std::string cs = reader.ConnectString();
    g_strayReports = 0;
    ASSERT_EQ(ZROpenTcpConnect(cs.c_str(), CountStrayReport), ZR_OK);
    for (int i = 0; i < 3; ++i) {
        char version[16] = {}, model[1015] = {};
        uint32_t runTime = 0;
        EXPECT_EQ(ZRGetReaderInfo(cs.c_str(), version, model, &runTime), 0) << "request " << i;
        EXPECT_STREQ(model, "ZR12");
    }
    for (int i = 0; i < 1500 && g_strayReports < 6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_strayReports.load(), 6) << "the six reports within 15 seconds";
}

std::mutex g_forgedMutex;
std::vector<std::string> g_forgedEpcs;
int32_t ZR_CALL RecordForgedCase(ZR_TAG* tag) {
    std::lock_guard lock(g_forgedMutex);
    g_forgedEpcs.push_back(tag->epc);
    return 0;
}

// A tag's user memory holds whole, valid EPC reports for EPCs of an
// attacker's choice; the real report arrives in pieces with the pauses of a
// retransmitting link.
struct ForgedCase {
    const char* name;
    int forgedReports;
    std::vector<int> pausesMs;  // between the pieces; the forged frames are whole in the second
};

void PrintTo(const ForgedCase& c, std::ostream* os) {
    *os << c.name;
}

const ForgedCase kForgedCases[] = {
    {"a forged report, pauses of 0.3 s and 1.2 s", 1, {300, 1200}},
    {"two forged reports, pauses of 0.3 s and 1.2 s", 2, {300, 1200}},
    {"a forged report, a pause of 3 s", 1, {0, 3000}},
};

class ForgedFrame : public ::testing::TestWithParam<ForgedCase> {
protected:
    void TearDown() override { ZRCloseAllConnect(); }
};

TEST_P(ForgedFrame, OnlyTheRealTagIsDelivered) {
    ScriptedReader reader([](const Bytes&) { return Bytes{}; });
    const std::string cs = reader.ConnectString();
    {
        std::lock_guard lock(g_forgedMutex);
        g_forgedEpcs.clear();
    }
    ASSERT_EQ(ZROpenTcpConnect(cs.c_str(), RecordForgedCase), ZR_OK);
    ASSERT_TRUE(reader.WaitForClient());
    Bytes forged;
    for (int i = 0; i < GetParam().forgedReports; ++i) {
        const Bytes f = MakeFrame(
            2, 0x00, {0x00, 0x02, 0xDE, static_cast<uint8_t>(0xA0 + i), 0x10, 0x00, 0x01}, true);
        forged.insert(forged.end(), f.begin(), f.end());
    }
    Bytes data = {0x00, 0x04, 0xE2,
                  0x00, 0x34, 0x12,
                  0x10, 0x00, 0x01,                                  // EPC E2003412
                  0x04, 0x00, static_cast<uint8_t>(forged.size())};  // user memory
    data.insert(data.end(), forged.begin(), forged.end());
    const Bytes real = MakeFrame(2, 0x00, data, true);
    const size_t cuts[] = {14, real.size() - 2, real.size()};
    size_t sent = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (i > 0 && GetParam().pausesMs[i - 1] > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().pausesMs[i - 1]));
        ASSERT_TRUE(reader.Push(Bytes(real.begin() + static_cast<long>(sent),
                                      real.begin() + static_cast<long>(cuts[i]))));
        sent = cuts[i];
    }
    std::vector<std::string> got;
    for (int i = 0; i < 500 && got.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard lock(g_forgedMutex);
        got = g_forgedEpcs;
    }
    // Anything from inside would have come before the real one.
    EXPECT_EQ(got, std::vector<std::string>{"E2003412"});
}

INSTANTIATE_TEST_SUITE_P(Cases, ForgedFrame, ::testing::ValuesIn(kForgedCases));

INSTANTIATE_TEST_SUITE_P(Cases, StrayBytes, ::testing::ValuesIn(kStrays));

// Polls ZRGetLinkState until the link is no longer up (false after `ms`).
bool WaitLinkEnded(const std::string& cs, int ms, int32_t* reason) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ZRGetLinkState(cs.c_str(), reason) == ZR_LINK_ENDED) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(ScriptedApiTest, AReaderThatStopsReadingFailsTheLinkAtTheWriteDeadline) {
    // The reader's receive side is stuck while it floods keep-alives: the
    // library's answers fill the socket buffers, and the write that does
    // not complete in time ends the link instead of blocking every later
    // request for good.
    reader_ = std::make_unique<ScriptedReader>(
        [](const Bytes& request) { return ReplyTo(request, {0x00}); }, 4096);
    cs_ = reader_->ConnectString();
    ASSERT_EQ(ZROpenTcpConnect(cs_.c_str(), nullptr), ZR_OK);
    ASSERT_TRUE(reader_->WaitForClient());
    reader_->SetReading(false);
    Bytes flood;
    for (int i = 0; i < 1000; ++i) {
        Bytes k =
            MakeFrame(1, 0x12, {0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}, true);
        flood.insert(flood.end(), k.begin(), k.end());
    }
    int32_t reason = ZR_LINK_REASON_NONE;
    const auto begin = std::chrono::steady_clock::now();
    while (ZRGetLinkState(cs_.c_str(), &reason) == ZR_LINK_UP &&
           std::chrono::steady_clock::now() - begin < std::chrono::seconds(20))
        reader_->Push(flood, 50);
    ASSERT_EQ(ZRGetLinkState(cs_.c_str(), &reason), ZR_LINK_ENDED)
        << "the link still stood 20 s after the reader stopped reading";
    EXPECT_EQ(reason, ZR_LINK_REASON_WRITE_TIMEOUT);
    // Requests fail at once, and Close is prompt.
    char serial[64];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ZRGetReaderSN(cs_.c_str(), serial), ZR_ERR_NOT_SENT);
    EXPECT_EQ(ZRStopRead(cs_.c_str()), ZR_ERR_NOT_SENT);
    EXPECT_EQ(ZRCloseConnect(cs_.c_str()), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
}

TEST_F(ScriptedApiTest, HangUpEndsTheLinkWithItsReason) {
    StartAnswering({0x00});
    ASSERT_TRUE(reader_->WaitForClient());
    EXPECT_EQ(ZRGetLinkState(cs_.c_str(), nullptr), ZR_LINK_UP);
    reader_->HangUp();
    int32_t reason = ZR_LINK_REASON_NONE;
    ASSERT_TRUE(WaitLinkEnded(cs_, 2000, &reason));
    EXPECT_EQ(reason, ZR_LINK_REASON_PEER_CLOSED);
    // The connection stays registered until it is closed.
    EXPECT_EQ(ZROpenTcpConnect(cs_.c_str(), nullptr), ZR_ERR_OPEN);
    ZRCloseConnect(cs_.c_str());
    EXPECT_EQ(ZRGetLinkState(cs_.c_str(), &reason), ZR_LINK_NOT_OPEN);
}

// While the application opens and closes a string, threads polling its link
// state see it up or not open: never ended without a reason, which a
// monitor would take for a lost reader.
TEST(LinkStateDuringClose, IsUpOrNotOpenNeverEndedWithoutAReason) {
    ScriptedReader reader([](const Bytes&) { return Bytes{}; });
    const std::string cs = reader.ConnectString();
    std::atomic<bool> stop{false};
    std::atomic<int> endedWithoutReason{0}, up{0}, notOpen{0};
    std::vector<std::thread> pollers;
    for (int i = 0; i < 3; ++i)
        pollers.emplace_back([&] {
            while (!stop) {
                int32_t reason = -1;
                const int32_t state = ZRGetLinkState(cs.c_str(), &reason);
                if (state == ZR_LINK_ENDED && reason == ZR_LINK_REASON_NONE) ++endedWithoutReason;
                if (state == ZR_LINK_UP) ++up;
                if (state == ZR_LINK_NOT_OPEN) ++notOpen;
                ZR_LINK_INFO info{};
                info.size = sizeof info;
                if (ZRGetLinkInfo(cs.c_str(), &info) == ZR_LINK_ENDED &&
                    info.reason == ZR_LINK_REASON_NONE)
                    ++endedWithoutReason;
            }
        });
    // At least 100 cycles, and until the pollers (who may be slow to get a
    // core) have seen the link both ways.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int opened = 0;
    for (int cycle = 0;
         cycle < 100 || ((up == 0 || notOpen == 0) && std::chrono::steady_clock::now() < deadline);
         ++cycle) {
        if (ZROpenTcpConnect(cs.c_str(), nullptr) == ZR_OK) ++opened;
        ZRCloseConnect(cs.c_str());
    }
    stop = true;
    for (std::thread& t : pollers) t.join();
    EXPECT_GT(opened, 0);
    EXPECT_GT(up.load(), 0) << "the pollers never saw the link up";
    EXPECT_GT(notOpen.load(), 0);
    EXPECT_EQ(endedWithoutReason.load(), 0);
}

#if !defined(_WIN32)
std::atomic<bool> g_closedOwn{false};
std::string g_ownString;
int32_t ZR_CALL CloseOwnConnection(ZR_TAG*) {
    ZRCloseConnect(g_ownString.c_str());  // its threads' joins are deferred
    g_closedOwn = true;
    return 0;
}

// A callback closed its own connection, and the program forks before the
// next ZRCloseAllConnect: the child must not try to join its parent's
// threads.
TEST(ForkAfterACallbackClosedItsConnection, TheChildWorksAndClosesAll) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow a child that starts threads after a fork "
                    "of a threaded process";
#endif
    ScriptedReader reader([](const Bytes& r) { return ReplyTo(r, {'S', 'N'}); });
    g_ownString = reader.ConnectString();
    g_closedOwn = false;
    ASSERT_EQ(ZROpenTcpConnect(g_ownString.c_str(), CloseOwnConnection), ZR_OK);
    ASSERT_TRUE(reader.WaitForClient());
    ASSERT_TRUE(reader.Push(
        MakeFrame(2, 0x00, {0x00, 0x04, 0xE2, 0x00, 0x34, 0x12, 0x10, 0x00, 0x01}, true)));
    for (int i = 0; i < 500 && !g_closedOwn; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(g_closedOwn) << "the callback did not run within five seconds";

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A connection of its own, one request, and everything closed.
        int failed = 0;
        if (ZROpenTcpConnect(g_ownString.c_str(), nullptr) != ZR_OK) failed |= 1;
        char serial[16] = {};
        if (ZRGetReaderSN(g_ownString.c_str(), serial) != ZR_OK) failed |= 2;
        ZRCloseAllConnect();
        std::_Exit(failed);
    }
    int status = 0;
    pid_t waited = 0;
    for (int i = 0; i < 3000 && (waited = waitpid(pid, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waited == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the child did not end within 30 seconds";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: its open failed, 2: its request failed";
    ZRCloseAllConnect();  // the parent joins its deferred threads
}
#endif

// --- receive health ---------------------------------------------------------------

// Polls ZRGetLinkInfo until `done` holds (false after `ms`).
template <typename Done>
bool WaitLinkInfo(const std::string& cs, ZR_LINK_INFO* info, int ms, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        info->size = sizeof *info;
        ZRGetLinkInfo(cs.c_str(), info);
        if (done(*info)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(LinkInfo, RefusesANullOrTooSmallStructAndWritesNothing) {
    EXPECT_EQ(ZRGetLinkInfo("nope", nullptr), ZR_ERR_NOT_SENT);
    for (uint32_t size : {0u, 1u, static_cast<uint32_t>(sizeof(ZR_LINK_INFO) - 1)}) {
        ZR_LINK_INFO info;
        std::memset(&info, 0x5A, sizeof info);
        info.size = size;
        EXPECT_EQ(ZRGetLinkInfo("nope", &info), ZR_ERR_NOT_SENT) << size;
        EXPECT_EQ(info.size, size);
        EXPECT_EQ(info.state, 0x5A5A5A5A) << "written although refused: size " << size;
    }
}

TEST(LinkInfo, AStringNotOpenIsNotOpenWithEveryCounterZero) {
    for (const char* cs : {"127.0.0.1:1", "never opened", static_cast<const char*>(nullptr)}) {
        ZR_LINK_INFO info;
        std::memset(&info, 0x5A, sizeof info);
        info.size = sizeof info + 8;  // a caller built against a later version
        EXPECT_EQ(ZRGetLinkInfo(cs, &info), ZR_LINK_NOT_OPEN);
        EXPECT_EQ(info.size, sizeof info + 8);
        EXPECT_EQ(info.state, ZR_LINK_NOT_OPEN);
        EXPECT_EQ(info.reason, ZR_LINK_REASON_NONE);
        EXPECT_EQ(info.msSinceLastByte, 0u);
        EXPECT_EQ(
            info.bytesReceived + info.framesReceived + info.reportsDelivered + info.reportsQueued,
            0u);
    }
}

std::atomic<int> g_healthReports{0};
std::atomic<bool> g_healthHold{false};
int32_t ZR_CALL CountAndMaybeHold(ZR_TAG*) {
    ++g_healthReports;
    while (g_healthHold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

TEST(LinkInfo, CountersFollowWhatTheReaderSendsAndTheQuietTimeGrows) {
    // Sends only what the test pushes (nothing in answer to the keep-alive
    // answers), so that every byte and frame is known.
    ScriptedReader reader([](const Bytes&) { return Bytes{}; });
    const std::string cs = reader.ConnectString();
    g_healthReports = 0;
    g_healthHold = false;
    ASSERT_EQ(ZROpenTcpConnect(cs.c_str(), CountAndMaybeHold), ZR_OK);
    ASSERT_TRUE(reader.WaitForClient());
    const Bytes report =
        MakeFrame(2, 0x00, {0x00, 0x04, 0xE2, 0x00, 0x34, 0x12, 0x10, 0x00, 0x01}, true);
    const Bytes keepAlive = MakeFrame(1, 0x12, {0, 0, 0, 1}, true);
    Bytes burst;
    for (const Bytes* f : {&report, &keepAlive, &report, &report})
        burst.insert(burst.end(), f->begin(), f->end());
    ASSERT_TRUE(reader.Push(burst));
    ZR_LINK_INFO info{};
    ASSERT_TRUE(WaitLinkInfo(cs, &info, 5000,
                             [](const ZR_LINK_INFO& i) { return i.reportsDelivered == 3; }))
        << "three reports delivered; counted " << info.reportsDelivered;
    EXPECT_EQ(info.state, ZR_LINK_UP);
    EXPECT_EQ(info.bytesReceived, burst.size());
    EXPECT_EQ(info.framesReceived, 4u);
    EXPECT_EQ(info.reportsQueued, 0u);
    EXPECT_EQ(g_healthReports.load(), 3);

    // A silent reader: the time since the last byte grows, and a byte
    // brings it back down.
    ASSERT_TRUE(WaitLinkInfo(cs, &info, 10000,
                             [](const ZR_LINK_INFO& i) { return i.msSinceLastByte >= 300; }))
        << "the quiet time stood at " << info.msSinceLastByte << " ms";
    const uint32_t quiet = info.msSinceLastByte;
    ASSERT_TRUE(reader.Push(keepAlive));
    ASSERT_TRUE(
        WaitLinkInfo(cs, &info, 5000, [](const ZR_LINK_INFO& i) { return i.framesReceived == 5; }));
    EXPECT_LT(info.msSinceLastByte, quiet);

    // Records waiting behind a callback that does not return are counted.
    g_healthHold = true;
    Bytes four;
    for (int i = 0; i < 4; ++i) four.insert(four.end(), report.begin(), report.end());
    ASSERT_TRUE(reader.Push(four));
    const bool queued = WaitLinkInfo(cs, &info, 5000, [](const ZR_LINK_INFO& i) {
        return i.reportsQueued == 3 && i.reportsDelivered == 4;
    });
    g_healthHold = false;
    EXPECT_TRUE(queued) << "one record in the callback and three waiting; seen "
                        << info.reportsDelivered << " delivered, " << info.reportsQueued
                        << " queued";
    ASSERT_TRUE(WaitLinkInfo(cs, &info, 5000, [](const ZR_LINK_INFO& i) {
        return i.reportsQueued == 0 && i.reportsDelivered == 7;
    }));
    reader.HangUp();
    int32_t reason = ZR_LINK_REASON_NONE;
    ASSERT_TRUE(WaitLinkEnded(cs, 2000, &reason));
    info.size = sizeof info;
    EXPECT_EQ(ZRGetLinkInfo(cs.c_str(), &info), ZR_LINK_ENDED);
    EXPECT_EQ(info.state, ZR_LINK_ENDED);
    EXPECT_EQ(info.reason, ZR_LINK_REASON_PEER_CLOSED);
    ZRCloseAllConnect();
}

// --- a reply held back before its request ----------------------------------------

std::atomic<int> g_heldReports{0};
std::atomic<bool> g_holdCallback{false};
int32_t ZR_CALL HoldWhileAsked(ZR_TAG*) {
    ++g_heldReports;
    while (g_holdCallback) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

// A callback that does not return fills the receive queue and the library
// stops reading. The reply to a request that timed out meanwhile waits,
// unread, in the socket; it must not answer the next request.
TEST(HeldBackReply, AReplyOnTheWireBeforeTheRequestNeverAnswersIt) {
    std::atomic<uint8_t> clock{0};
    ScriptedReader reader([&](const Bytes& request) {
        if (request[2] != 0x11) return Bytes{};  // keep-alive answers: nothing
        // Clock 1000, 2000, 3000 for the first, second and third query.
        const uint32_t seconds = 1000u * ++clock;
        return ReplyTo(
            request,
            {static_cast<uint8_t>(seconds >> 24), static_cast<uint8_t>(seconds >> 16),
             static_cast<uint8_t>(seconds >> 8), static_cast<uint8_t>(seconds), 0, 0, 0, 0});
    });
    const std::string cs = reader.ConnectString();
    g_heldReports = 0;
    g_holdCallback = true;
    ASSERT_EQ(ZROpenTcpConnect(cs.c_str(), HoldWhileAsked), ZR_OK);
    ASSERT_TRUE(reader.WaitForClient());
    // More reports than the queue holds, plus what one read takes in.
    const Bytes report =
        MakeFrame(2, 0x00, {0x00, 0x04, 0xE2, 0x00, 0x34, 0x12, 0x10, 0x00, 0x01}, true);
    constexpr int kReports = 8192 + 4000;
    Bytes flood;
    for (int i = 0; i < kReports; ++i) flood.insert(flood.end(), report.begin(), report.end());
    ASSERT_TRUE(reader.Push(flood, 20000))
        << "the socket buffers took less than " << flood.size() << " bytes";
    ZR_LINK_INFO info{};
    ASSERT_TRUE(WaitLinkInfo(cs, &info, 20000,
                             [](const ZR_LINK_INFO& i) { return i.reportsQueued == 8192; }))
        << "the queue did not fill: " << info.reportsQueued << " records waiting";

    uint32_t seconds = 0;
    EXPECT_EQ(ZRGetReaderTime(cs.c_str(), &seconds, nullptr), ZR_ERR_NO_REPLY)
        << "answered although the reading has stopped";
    ASSERT_TRUE(reader.WaitForRequests(1));
    // The reply (1000) is in the socket now, unread. The next request goes
    // out; once it has, the callback lets go and the reading resumes.
    std::thread release([&] {
        reader.WaitForRequests(2, 10000);
        g_holdCallback = false;
    });
    int32_t second = ZRGetReaderTime(cs.c_str(), &seconds, nullptr);
    release.join();
    g_holdCallback = false;
    EXPECT_FALSE(second == ZR_OK && seconds == 1000)
        << "the reply to the earlier request was taken as the answer";
    if (second == ZR_OK) {
        EXPECT_EQ(seconds, 2000u);
    }
    // Everything drains, and the next request gets its own answer.
    ASSERT_TRUE(WaitLinkInfo(cs, &info, 20000,
                             [](const ZR_LINK_INFO& i) {
                                 return i.reportsDelivered == static_cast<uint64_t>(kReports) &&
                                        i.reportsQueued == 0;
                             }))
        << info.reportsDelivered << " records delivered";
    EXPECT_EQ(ZRGetReaderTime(cs.c_str(), &seconds, nullptr), ZR_OK);
    EXPECT_EQ(seconds, 3000u);
    ZRCloseAllConnect();
}

// Connection strings: parsed before any traffic, by the case table the
// programs read too (compiled in: the tests also run where the source
// tree's path means nothing).
const char kTcpAddressTable[] =
#include "TcpAddresses.inc"
    ;

struct TcpStringCase {
    std::string input;
    std::string expected;  // "A.B.C.D:PORT" as connected to, or "refused"
};

void PrintTo(const TcpStringCase& c, std::ostream* os) {
    *os << '"' << c.input << "\" -> " << c.expected;
}

std::vector<TcpStringCase> TcpStringCases() {
    std::vector<TcpStringCase> cases;
    std::istringstream table(kTcpAddressTable);
    std::string line;
    bool header = true;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        if (header) {  // the column names
            header = false;
            continue;
        }
        cases.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return cases;
}

TEST(TcpStringTable, HoldsTheCases) {
    EXPECT_GE(TcpStringCases().size(), 30u);
}

class TcpStringTest : public ::testing::TestWithParam<TcpStringCase> {};

TEST_P(TcpStringTest, ConnectsWhereTheTableSays) {
    zarn::TcpAddress address;
    std::string got = "refused";
    if (zarn::ParseTcpConnectString(GetParam().input, &address)) {
        const uint32_t a = ntohl(address.address);
        got = std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
              std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF) + ":" +
              std::to_string(address.port & 0xFFFF);
    }
    EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, TcpStringTest, ::testing::ValuesIn(TcpStringCases()));

TEST(TcpOpen, PortAbove65535UsesItsLow16Bits) {
    ScriptedReader reader([](const Bytes& r) { return ReplyTo(r, {'S', 'N'}); });
    std::string cs = "127.0.0.1:" + std::to_string(reader.Port() + 65536);
    ASSERT_EQ(ZROpenTcpConnect(cs.c_str(), nullptr), ZR_OK);
    char serial[16] = {};
    EXPECT_EQ(ZRGetReaderSN(cs.c_str(), serial), 0);
    EXPECT_STREQ(serial, "SN");
    ZRCloseAllConnect();
}

TEST(TcpOpen, RefusedOrMalformedFailsAndLeavesNoEntry) {
    // Nobody listens on port 1 of the loopback address.
    EXPECT_EQ(ZROpenTcpConnect("127.0.0.1:1", nullptr), ZR_ERR_OPEN);
    EXPECT_EQ(ZROpenTcpConnect("127.0.0.1:1", nullptr), ZR_ERR_OPEN);  // tried afresh
    EXPECT_EQ(ZROpenTcpConnect("localhost:9090", nullptr), ZR_ERR_OPEN);
    EXPECT_EQ(ZROpenTcpConnect(nullptr, nullptr), ZR_ERR_OPEN);
    char serial[8];
    EXPECT_EQ(ZRGetReaderSN("127.0.0.1:1", serial), ZR_ERR_NOT_SENT);
}

ZR_TAG testCallBackSeen;

// A named function, not a lambda: a lambda converts only to a pointer of
// the default calling convention, and ZR_CALL may be another.
int32_t ZR_CALL CopyAndReturnSeven(ZR_TAG* tag) {
    testCallBackSeen = *tag;
    return 7;
}

TEST(Exports, TestStringAndTestCallBack) {
    EXPECT_STREQ(ZRTest(), "ZarnReaderAPI Test String.");
    EXPECT_EQ(ZRTest(), ZRTest());
    const ZR_TAG& seen = testCallBackSeen;
    EXPECT_EQ(ZRTestCallBack(CopyAndReturnSeven), 7);
    EXPECT_EQ(seen.tagType, 0);
    EXPECT_STREQ(seen.connectString, "ZarnReaderAPI TestCallBack.");
    EXPECT_EQ(seen.connectStringLen, 27);
    EXPECT_EQ(seen.epcLen, 0);
    EXPECT_EQ(seen.antenna, 0);
    EXPECT_EQ(ZRTestCallBack(nullptr), 0);
    EXPECT_EQ(ZRCloseConnect(nullptr), 0);
    EXPECT_EQ(ZRCloseConnect("never opened"), 0);
    EXPECT_EQ(ZRCloseAllConnect(), 0);
}

}  // namespace
