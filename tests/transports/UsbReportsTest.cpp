// USB HID transport: report layouts, device selection, and UsbConnect over a
// fake HID stack.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "connect/UsbConnect.h"
#include "protocol/Management.h"
#include "tests/transports/FakeHid.h"
#include "tests/transports/TestFrames.h"

namespace zarn {
namespace {

using testing::BuildFrame;
using testing::Bytes;
using testing::Counting;
using ::testing::ElementsAreArray;
using testing::FakeHidBackend;

// The expected report: report ID 0, then `head` bytes, then zeros.
Bytes Report(const Bytes& head) {
    Bytes r(kHidReportSize, 0);
    std::copy(head.begin(), head.end(), r.begin() + 1);
    return r;
}

Bytes Slice(const Bytes& b, int from, int count) {
    return Bytes(b.begin() + from, b.begin() + from + count);
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes AsBytes(const HidReport& r) {
    return Bytes(r.begin(), r.end());
}

// ---- output reports -------------------------------------------------------

TEST(UsbReports, SevenByteFramePlainIsOneReportWithTheFrameAfterTheId) {
    const Bytes frame = Counting(7);
    auto reports = SplitIntoReports(frame.data(), 7, false);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(AsBytes(reports[0]), ElementsAreArray(Report(frame)));
}

TEST(UsbReports, SevenByteFrameLengthPrefixedCarriesCount7First) {
    const Bytes frame = Counting(7);
    auto reports = SplitIntoReports(frame.data(), 7, true);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(AsBytes(reports[0]), ElementsAreArray(Report(Cat({0x07}, frame))));
}

TEST(UsbReports, HundredByteFramePlainIs64Then36) {
    const Bytes frame = Counting(100);
    auto reports = SplitIntoReports(frame.data(), 100, false);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_THAT(AsBytes(reports[0]), ElementsAreArray(Report(Slice(frame, 0, 64))));
    EXPECT_THAT(AsBytes(reports[1]), ElementsAreArray(Report(Slice(frame, 64, 36))));
}

TEST(UsbReports, HundredByteFrameLengthPrefixedIs63Then37) {
    const Bytes frame = Counting(100);
    auto reports = SplitIntoReports(frame.data(), 100, true);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_THAT(AsBytes(reports[0]), ElementsAreArray(Report(Cat({63}, Slice(frame, 0, 63)))));
    EXPECT_THAT(AsBytes(reports[1]), ElementsAreArray(Report(Cat({37}, Slice(frame, 63, 37)))));
}

TEST(UsbReports, EmptyFrameWritesNoReport) {
    EXPECT_TRUE(SplitIntoReports(nullptr, 0, false).empty());
    EXPECT_TRUE(SplitIntoReports(nullptr, 0, true).empty());
}

// ---- input reports --------------------------------------------------------

HidReport InputReport(const Bytes& afterId) {
    HidReport r{};
    std::copy(afterId.begin(), afterId.end(), r.begin() + 1);
    return r;
}

TEST(UsbReports, PlainInputDeliversAll64Bytes) {
    const Bytes frame = Counting(7);
    uint8_t out[kHidPayloadSize];
    ASSERT_EQ(ReportPayload(InputReport(frame), false, out), 64);
    EXPECT_THAT(Bytes(out, out + 64), ElementsAreArray(Slice(Report(frame), 1, 64)));
}

TEST(UsbReports, LengthPrefixedInputDeliversCountBytes) {
    const Bytes frame = Counting(7);
    uint8_t out[kHidPayloadSize];
    ASSERT_EQ(ReportPayload(InputReport(Cat({7}, frame)), true, out), 7);
    EXPECT_THAT(Bytes(out, out + 7), ElementsAreArray(frame));
}

TEST(UsbReports, LengthPrefixedCountZeroDeliversNothing) {
    uint8_t out[kHidPayloadSize];
    EXPECT_EQ(ReportPayload(InputReport(Cat({0}, Counting(63))), true, out), 0);
}

TEST(UsbReports, LengthPrefixedCountAbove63Delivers63) {
    const Bytes payload = Counting(63);
    uint8_t out[kHidPayloadSize];
    for (int count : {64, 200, 255}) {
        ASSERT_EQ(
            ReportPayload(InputReport(Cat({static_cast<uint8_t>(count)}, payload)), true, out), 63)
            << count;
        EXPECT_THAT(Bytes(out, out + 63), ElementsAreArray(payload));
    }
}

// ---- device selection -----------------------------------------------------

HidDeviceInfo Dev(uint16_t vid, uint16_t pid, const char* path) {
    return {vid, pid, path};
}

TEST(UsbSelection, FollowsTheTableOrderNotTheEnumerationOrder) {
    struct Case {
        std::vector<HidDeviceInfo> devices;
        int expected;
    } cases[] = {
        {{}, -1},
        {{Dev(0x1234, 0x5678, "x"), Dev(0x2121, 0x8634, "y"), Dev(0x1A86, 0xE42A, "z")}, -1},
        {{Dev(0x1A86, 0xE429, "c"), Dev(0x0E8D, 0x201D, "b"), Dev(0x2121, 0x8633, "a")}, 2},
        {{Dev(0x1A86, 0xE429, "c"), Dev(0x0E8D, 0x201D, "b")}, 1},
        {{Dev(0x1234, 0x5678, "x"), Dev(0x1A86, 0xE429, "c")}, 1},
        // Two interfaces of the same reader: the first in enumeration order.
        {{Dev(0x0E8D, 0x201D, "b1"), Dev(0x0E8D, 0x201D, "b2")}, 0},
        // The pair must match whole: vendor of one entry, product of another.
        {{Dev(0x2121, 0x201D, "m"), Dev(0x0E8D, 0x8633, "n")}, -1},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(SelectUsbReader(cases[i].devices), cases[i].expected) << "case " << i;
}

// ---- UsbConnect over the fake stack --------------------------------------

std::shared_ptr<UsbConnect> OpenOver(const std::shared_ptr<FakeHidBackend>& backend) {
    auto connection = std::make_shared<UsbConnect>("UHF READER", backend);
    if (!connection->Open()) return nullptr;
    return connection;
}

TEST(UsbConnectFake, NoRecognisedDeviceFailsTheOpen) {
    auto backend =
        std::make_shared<FakeHidBackend>(std::vector<HidDeviceInfo>{Dev(0x1234, 0x5678, "x")});
    EXPECT_EQ(OpenOver(backend), nullptr);
    EXPECT_TRUE(backend->State().opened.empty());
}

TEST(UsbConnectFake, OpensTheFirstRecognisedReaderForReadingAndWriting) {
    auto backend = std::make_shared<FakeHidBackend>(std::vector<HidDeviceInfo>{
        Dev(0x1A86, 0xE429, "c"), Dev(0x0E8D, 0x201D, "b"), Dev(0x1234, 0x1, "x")});
    auto connection = OpenOver(backend);
    ASSERT_NE(connection, nullptr);
    EXPECT_THAT(backend->State().opened, ElementsAreArray({"b", "b"}));
    EXPECT_FALSE(connection->LengthPrefixed());
    connection->Close();
}

TEST(UsbConnectFake, FrameGoesOutInReportsEachAfterA15msPause) {
    auto backend =
        std::make_shared<FakeHidBackend>(std::vector<HidDeviceInfo>{Dev(0x1A86, 0xE429, "c")});
    auto connection = OpenOver(backend);
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(connection->LengthPrefixed());
    // A set-power request of 44 pairs: 95 bytes, two reports (63 + 32).
    std::vector<int32_t> powers(44, 20);
    auto frame = std::make_shared<Frame_0010_01>(powers.data(), static_cast<int>(powers.size()));
    const uint8_t* bytes = nullptr;
    ASSERT_EQ(frame->GetFrame(&bytes), 95);  // 44 pairs = 88 data bytes
    const Bytes wire(bytes, bytes + 95);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(connection->Send(frame));
    auto& state = backend->State();
    ASSERT_EQ(state.OutputCount(), 2u);
    EXPECT_THAT(state.output[0], ElementsAreArray(Report(Cat({63}, Slice(wire, 0, 63)))));
    EXPECT_THAT(state.output[1], ElementsAreArray(Report(Cat({32}, Slice(wire, 63, 32)))));
    EXPECT_GE(state.outputTimes[0] - start, std::chrono::milliseconds(15));
    EXPECT_GE(state.outputTimes[1] - state.outputTimes[0], std::chrono::milliseconds(15));
    connection->Close();
}

TEST(UsbConnectFake, ReplySplitOverLengthPrefixedReportsReachesTheWaitingRequest) {
    auto backend =
        std::make_shared<FakeHidBackend>(std::vector<HidDeviceInfo>{Dev(0x1A86, 0xE429, "c")});
    auto connection = OpenOver(backend);
    ASSERT_NE(connection, nullptr);
    // Serial-number reply of 80 bytes: two reports (63 + 17), with an
    // empty report (count 0) between them.
    Bytes data(73, 'S');
    data[0] = 0;
    const Bytes reply = BuildFrame(5, 0x33, data);
    auto& state = backend->State();
    auto request = std::make_shared<Frame_0101_33>();
    const uint64_t before = connection->ReceivedTotal();
    connection->ExpectReply(request->GetId(), before);
    ASSERT_TRUE(connection->Send(request));
    state.PushInput(Cat({63}, Slice(reply, 0, 63)));
    state.PushInput(Bytes(64, 0));
    state.PushInput(Cat({static_cast<uint8_t>(reply.size() - 63)}, Slice(reply, 63, 17)));
    auto answer = connection->WaitReply();
    ASSERT_NE(answer, nullptr);
    EXPECT_THAT(Bytes(answer->Bytes(), answer->Bytes() + answer->Length()),
                ElementsAreArray(reply));
    EXPECT_EQ(connection->ReceivedTotal(), before + reply.size());
    connection->Close();
}

TEST(UsbConnectFake, PlainReportsPassPaddingThatExtractionSkips) {
    auto backend =
        std::make_shared<FakeHidBackend>(std::vector<HidDeviceInfo>{Dev(0x2121, 0x8633, "a")});
    auto connection = OpenOver(backend);
    ASSERT_NE(connection, nullptr);
    auto request = std::make_shared<Frame_0001_11>();
    connection->ExpectReply(request->GetId(), 0);
    ASSERT_TRUE(connection->Send(request));
    const Bytes reply = BuildFrame(1, 0x11, {0, 0, 0, 1, 0, 0, 0, 2});
    backend->State().PushInput(reply);  // hidapi returns the report without its ID
    auto answer = connection->WaitReply();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(connection->ReceivedTotal(), 64u);
    connection->Close();
}

TEST(UsbConnectFake, CountAbove63DeliversExactly63Bytes) {
    auto backend =
        std::make_shared<FakeHidBackend>(std::vector<HidDeviceInfo>{Dev(0x1A86, 0xE429, "c")});
    auto connection = OpenOver(backend);
    ASSERT_NE(connection, nullptr);
    backend->State().PushInput(Cat({0}, Counting(63)));
    backend->State().PushInput(Cat({200}, Counting(63)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (connection->ReceivedTotal() < 63 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(connection->ReceivedTotal(), 63u);
    connection->Close();
}

TEST(UsbConnectFake, CloseEndsTheReceiveThreadAtOnceAndPrintsTheFinishLine) {
    auto backend =
        std::make_shared<FakeHidBackend>(std::vector<HidDeviceInfo>{Dev(0x2121, 0x8633, "a")});
    ::testing::internal::CaptureStdout();
    auto connection = OpenOver(backend);
    ASSERT_NE(connection, nullptr);
    const auto start = std::chrono::steady_clock::now();
    connection->Close();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                ::testing::HasSubstr("StartReceive Finish\n"));
    EXPECT_LT(took, std::chrono::milliseconds(200));
}

TEST(UsbConnectFake, AnUnpluggedDeviceEndsTheLink) {
    auto backend =
        std::make_shared<FakeHidBackend>(std::vector<HidDeviceInfo>{Dev(0x2121, 0x8633, "a")});
    ::testing::internal::CaptureStdout();
    auto connection = OpenOver(backend);
    ASSERT_NE(connection, nullptr);
    {
        std::lock_guard lock(backend->State().mutex);
        backend->State().readError = true;
    }
    backend->State().changed.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (connection->IsConnected() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(connection->IsConnected());
    connection->Close();
    ::testing::internal::GetCapturedStdout();
}

TEST(UsbConnectFake, MissingWriteHandleFailsEverySendAndSaysSoOnce) {
    auto backend =
        std::make_shared<FakeHidBackend>(std::vector<HidDeviceInfo>{Dev(0x2121, 0x8633, "a")});
    backend->State().failingOpen = 1;  // the second open is the write handle
    auto connection = OpenOver(backend);
    ASSERT_NE(connection, nullptr);  // found means opened, handles or not
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(connection->Send(std::make_shared<Frame_0001_00>()));
    EXPECT_FALSE(connection->Send(std::make_shared<Frame_0001_00>()));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(said, ::testing::HasSubstr("invalid write report handle"));
    EXPECT_EQ(said.find("invalid", said.find("invalid") + 1), std::string::npos);
    EXPECT_EQ(backend->State().OutputCount(), 0u);
    connection->Close();
}

TEST(UsbConnectFake, MissingReadHandleSaysSoOnceAndStillClosesPromptly) {
    auto backend =
        std::make_shared<FakeHidBackend>(std::vector<HidDeviceInfo>{Dev(0x2121, 0x8633, "a")});
    backend->State().failingOpen = 0;  // the first open is the read handle
    ::testing::internal::CaptureStderr();
    auto connection = OpenOver(backend);
    ASSERT_NE(connection, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    connection->Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(said, ::testing::HasSubstr("invalid read report handle"));
    EXPECT_EQ(said.find("invalid", said.find("invalid") + 1), std::string::npos);
}

}  // namespace
}  // namespace zarn
