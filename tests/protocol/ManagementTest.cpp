// Management requests, the keep-alive answer and the reply
// decoders.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "protocol/Management.h"
#include "tests/protocol/FrameUtil.h"

namespace zarn {
namespace {

using wire::Bytes;
using wire::ParseHex;

struct RequestCase {
    const char* label;
    std::function<FramePtr()> build;
    const char* name;
    const char* expected;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.label;
}

class ManagementRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ManagementRequest, EncodesToSpecifiedBytes) {
    const RequestCase& c = GetParam();
    FramePtr frame = c.build();
    ASSERT_TRUE(frame->Fits());
    EXPECT_EQ(wire::Of(*frame), ParseHex(c.expected));
    EXPECT_EQ(frame->GetName(), c.name);
    EXPECT_TRUE(frame->CheckCrc());
    // Bytes past the frame stay zero in built frames.
    for (int i = frame->Length(); i < BaseFrame::kMaxBuiltLength; ++i)
        ASSERT_EQ(frame->Bytes()[i], 0) << i;
}

const int32_t kTwoPowers[] = {30, 25};
const int32_t kAllUnset[] = {-1, -1, -1, -1};

std::vector<int32_t> TwentyFourWithFirstTwo() {
    std::vector<int32_t> p(24, -1);
    p[0] = 30;
    p[1] = 25;
    return p;
}

const uint8_t kEcho[4] = {0x00, 0x00, 0x00, 0x01};
const uint8_t kEcho1234[4] = {0x01, 0x02, 0x03, 0x04};

INSTANTIATE_TEST_SUITE_P(
    Cases, ManagementRequest,
    ::testing::Values(
        RequestCase{"QueryInfo", [] { return std::make_shared<Frame_0001_00>(); }, "Frame_0001_00",
                    "AA 01 00 00 00 94 03"},
        RequestCase{"QueryBaseBand", [] { return std::make_shared<Frame_0001_01>(); },
                    "Frame_0001_01", "AA 01 01 00 00 14 14"},
        RequestCase{"QueryMac", [] { return std::make_shared<Frame_0001_06>(); }, "Frame_0001_06",
                    "AA 01 06 00 00 94 7B"},
        RequestCase{"QueryClock", [] { return std::make_shared<Frame_0001_11>(); }, "Frame_0001_11",
                    "AA 01 11 00 00 95 57"},
        RequestCase{"QuerySerial", [] { return std::make_shared<Frame_0101_33>(); },
                    "Frame_0101_33", "AA 05 33 00 00 47 FC"},
        RequestCase{"QueryPower", [] { return std::make_shared<Frame_0010_02>(); }, "Frame_0010_02",
                    "AA 02 02 00 00 28 28"},
        RequestCase{"SetClock", [] { return std::make_shared<Frame_0001_10>(1u, 2u); },
                    "Frame_0001_10", "AA 01 10 00 08 00 00 00 01 00 00 00 02 A7 0F"},
        RequestCase{"SetPowerTwo", [] { return std::make_shared<Frame_0010_01>(kTwoPowers, 2); },
                    "Frame_0010_01", "AA 02 01 00 04 01 1E 02 19 B9 31"},
        RequestCase{"SetPowerAllUnset",
                    [] { return std::make_shared<Frame_0010_01>(kAllUnset, 4); }, "Frame_0010_01",
                    "AA 02 01 00 00 28 14"},
        RequestCase{"SetPowerNone", [] { return std::make_shared<Frame_0010_01>(nullptr, 0); },
                    "Frame_0010_01", "AA 02 01 00 00 28 14"},
        RequestCase{"SetPower24",
                    [] {
                        auto p = TwentyFourWithFirstTwo();
                        return std::make_shared<Frame_0010_01>(p.data(), 24);
                    },
                    "Frame_0010_01", "AA 02 01 00 04 01 1E 02 19 B9 31"},
        RequestCase{"KeepAliveAnswer", [] { return std::make_shared<Frame_0001_12>(kEcho); },
                    "Frame_0001_12", "AA 01 12 00 04 00 00 00 01 02 C0"}));

TEST(ManagementRequest, SetClockFieldsBigEndian) {
    Frame_0001_10 f(0x01020304u, 0xA0B0C0D0u);
    EXPECT_EQ(wire::DataOf(f), ParseHex("01 02 03 04 A0 B0 C0 D0"));
}

TEST(ManagementRequest, KeepAliveAnswerEchoesFourBytes) {
    Frame_0001_12 f(kEcho1234);
    EXPECT_EQ(wire::Of(f), wire::Frame(0x01, 0x12, {1, 2, 3, 4}));
}

TEST(ManagementRequest, SetPowerSendsLowByteAndSkipsUnsetEntries) {
    const int32_t powers[] = {-1, 0x1FF, -1, 0};
    Frame_0010_01 f(powers, 4);
    EXPECT_EQ(wire::DataOf(f), ParseHex("02 FF 04 00"));
}

TEST(ManagementRequest, SetPowerWithAntennaNumberAboveByteIsRefused) {
    std::vector<int32_t> powers(256, -1);
    powers[255] = 20;  // antenna 256
    Frame_0010_01 f(powers.data(), 256);
    EXPECT_FALSE(f.Fits());
    EXPECT_EQ(f.Length(), 0);
    EXPECT_TRUE(wire::Of(f).empty());
}

TEST(ManagementRequest, SetPowerUpTo255AntennasFits) {
    std::vector<int32_t> powers(300, -1);
    for (int i = 0; i < 255; ++i) powers[static_cast<size_t>(i)] = i;  // antenna 256+ unset
    Frame_0010_01 f(powers.data(), 300);
    ASSERT_TRUE(f.Fits());
    EXPECT_EQ(f.GetDataLength(), 510);
    EXPECT_EQ(f.Length(), 517);
    EXPECT_TRUE(f.CheckCrc());
}

// --- version text -------------------------------------------------------------

struct VersionCase {
    Bytes bytes;
    const char* text;
};

class VersionTextTable : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionTextTable, DropsLeadingZeroBytesKeepingTwoNumbers) {
    char out[16];
    std::memset(out, 'x', sizeof out);
    VersionText(GetParam().bytes.data(), out, sizeof out);
    EXPECT_STREQ(out, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionTextTable,
    ::testing::Values(VersionCase{{0, 0, 2, 5}, "2.5"}, VersionCase{{1, 0, 0, 0}, "1.0.0.0"},
                      VersionCase{{0, 1, 0, 3}, "1.0.3"}, VersionCase{{0, 0, 0, 0}, "0.0"},
                      VersionCase{{2, 0, 0, 5}, "2.0.0.5"}, VersionCase{{0, 0, 0, 9}, "0.9"},
                      VersionCase{{255, 255, 255, 255}, "255.255.255.255"}));

// --- reader information -------------------------------------------------------

struct InfoCase {
    const char* label;
    Bytes data;
    bool ok;
    const char* version;
    std::string model;
    uint32_t runTime;
};

void PrintTo(const InfoCase& c, std::ostream* os) {
    *os << c.label;
}

class ReaderInfoDecode : public ::testing::TestWithParam<InfoCase> {};

TEST_P(ReaderInfoDecode, Decodes) {
    const InfoCase& c = GetParam();
    // An exact-size heap copy, so a read past the data is caught by ASan.
    std::unique_ptr<uint8_t[]> data(new uint8_t[c.data.size() + (c.data.empty() ? 1 : 0)]);
    if (!c.data.empty()) std::memcpy(data.get(), c.data.data(), c.data.size());
    ReaderInfo info{};
    ASSERT_EQ(DecodeReaderInfo(data.get(), static_cast<int>(c.data.size()), &info), c.ok);
    if (!c.ok) return;
    EXPECT_STREQ(info.version, c.version);
    EXPECT_EQ(info.model, c.model);
    EXPECT_EQ(info.runTime, c.runTime);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderInfoDecode,
    ::testing::Values(
        InfoCase{"EmptyModel", ParseHex("00 00 02 05 00 00 00 00 01 02"), true, "2.5", "", 0x102},
        InfoCase{"Model", ParseHex("01 02 03 04 00 05 5A 52 31 30 30 00 01 00 00"), true, "1.2.3.4",
                 "ZR100", 0x10000},
        InfoCase{"TrailingBytesIgnored", ParseHex("00 01 00 03 00 01 41 FF FF FF FF 99 99"), true,
                 "1.0.3", "A", 0xFFFFFFFF},
        InfoCase{"ShorterThanTen", ParseHex("00 00 02 05 00 00 00 00 01"), false, "", "", 0},
        InfoCase{"Empty", Bytes{}, false, "", "", 0},
        InfoCase{"ModelRunsPastData", ParseHex("00 00 02 05 00 10 41 42 43 44 45 46"), false, "",
                 "", 0},
        InfoCase{"RunTimeCutOff", ParseHex("00 00 02 05 00 02 41 42 00 00 01"), false, "", "", 0},
        InfoCase{"HugeModelLength", ParseHex("00 00 02 05 FF FF 41 42 43 44"), false, "", "", 0}));

// --- clock --------------------------------------------------------------------

TEST(ClockDecode, SecondsThenMicrosBigEndian) {
    Bytes d = ParseHex("5F 5E 10 00 00 07 A1 20");
    uint32_t s = 0, us = 0;
    ASSERT_TRUE(DecodeClock(d.data(), 8, &s, &us));
    EXPECT_EQ(s, 0x5F5E1000u);
    EXPECT_EQ(us, 500000u);
}

TEST(ClockDecode, WrongSizesFail) {
    Bytes d(9, 0);
    uint32_t s = 7, us = 7;
    EXPECT_FALSE(DecodeClock(d.data(), 7, &s, &us));
    EXPECT_FALSE(DecodeClock(d.data(), 9, &s, &us));
    EXPECT_FALSE(DecodeClock(d.data(), 0, &s, &us));
    EXPECT_EQ(s, 7u);
    EXPECT_EQ(us, 7u);
}

// --- powers -------------------------------------------------------------------

struct PowerCase {
    const char* label;
    Bytes data;
    int count;
    std::vector<int32_t> expected;
};

void PrintTo(const PowerCase& c, std::ostream* os) {
    *os << c.label;
}

std::vector<int32_t> Unset(int n, std::initializer_list<std::pair<int, int32_t>> set) {
    std::vector<int32_t> v(static_cast<size_t>(n), -1);
    for (auto [i, p] : set) v[static_cast<size_t>(i)] = p;
    return v;
}

class PowerDecode : public ::testing::TestWithParam<PowerCase> {};

TEST_P(PowerDecode, Decodes) {
    const PowerCase& c = GetParam();
    std::vector<int32_t> powers(static_cast<size_t>(c.count) + 1, 12345);
    DecodePowers(c.data.data(), static_cast<int>(c.data.size()), powers.data(), c.count);
    EXPECT_EQ(powers.back(), 12345);  // nothing past count
    powers.pop_back();
    EXPECT_EQ(powers, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowerDecode,
    ::testing::Values(
        PowerCase{"TwoOf24", ParseHex("01 1E 02 19"), 24, Unset(24, {{0, 30}, {1, 25}})},
        PowerCase{"Empty", Bytes{}, 4, Unset(4, {})},
        PowerCase{"AntennaZeroAndAboveCountIgnored", ParseHex("00 05 05 06 04 07"), 4,
                  Unset(4, {{3, 7}})},
        PowerCase{"LaterPairOverwrites", ParseHex("02 10 02 20"), 4, Unset(4, {{1, 0x20}})},
        PowerCase{"OddTrailingByteIgnored", ParseHex("01 FF 03"), 4, Unset(4, {{0, 255}})},
        PowerCase{"ZeroCount", ParseHex("01 1E"), 0, {}}));

}  // namespace
}  // namespace zarn
