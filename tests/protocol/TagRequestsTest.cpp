// Inventory, stop, write and lock requests; the match
// text; requests that would not fit a frame.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/TagRequests.h"
#include "protocol/Text.h"
#include "tests/protocol/FrameUtil.h"

namespace zarn {
namespace {

using wire::Bytes;
using wire::Cat;
using wire::ParseHex;

const uint8_t kPassword[4] = {0x11, 0x22, 0x33, 0x44};
const Bytes kEpc12 = ParseHex("E2 00 34 12 01 23 45 67 89 AB CD EF");
const Bytes kUser4 = ParseHex("DE AD BE EF");
const int32_t kCount3Starts[3] = {9, 9, 9};
const int32_t kCount3Lengths[3] = {9, 9, 9};
const int32_t kTidLength12[4] = {-1, 12, -1, -1};
const int32_t kAllUnset[4] = {-1, -1, -1, -1};
const int32_t kStarts[4] = {-1, 7, 0x1234, 0x10005};  // index 1 unused for TID
const int32_t kLengths[4] = {-1, 8, 0x10A, 5};

struct TagCase {
    const char* label;
    std::function<FramePtr()> build;
    const char* name;
    Bytes data;         // expected data bytes (the frame is derived)
    const char* whole;  // optional: the whole frame as the reader expects it
};

void PrintTo(const TagCase& c, std::ostream* os) {
    *os << c.label;
}

class TagRequest : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagRequest, Encodes) {
    const TagCase& c = GetParam();
    FramePtr frame = c.build();
    ASSERT_TRUE(frame->Fits());
    EXPECT_EQ(frame->GetName(), c.name);
    EXPECT_EQ(wire::DataOf(*frame), c.data);
    EXPECT_EQ(wire::Of(*frame), wire::Frame(frame->Bytes()[1], frame->GetMid(), c.data));
    EXPECT_EQ(frame->Bytes()[1], 0x02);  // type 2, upload bit clear
    EXPECT_EQ(frame->GetDataLength(), static_cast<int>(c.data.size()));
    EXPECT_TRUE(frame->CheckCrc());
    if (c.whole != nullptr) {
        EXPECT_EQ(wire::Of(*frame), ParseHex(c.whole));
    }
}

FramePtr ReadEpc(uint32_t mask, uint8_t mode, int type, const uint8_t* pw = nullptr,
                 const char* match = nullptr, const int32_t* starts = nullptr,
                 uint32_t startCount = 0, const int32_t* lengths = nullptr,
                 uint32_t lengthCount = 0) {
    return std::make_shared<Frame_0010_10>(mask, mode, type, pw, match, starts, startCount, lengths,
                                           lengthCount);
}

FramePtr Read6B(uint32_t mask, uint8_t mode, int type, const char* extra = nullptr,
                const int32_t* starts = nullptr, uint32_t startCount = 0,
                const int32_t* lengths = nullptr, uint32_t lengthCount = 0) {
    return std::make_shared<Frame_0010_40>(mask, mode, type, extra, starts, startCount, lengths,
                                           lengthCount);
}

FramePtr Write(uint32_t mask, int area, const Bytes& data, int matchArea = 0,
               const Bytes& match = {}, uint16_t start = 0, uint16_t matchStart = 0,
               const uint8_t* pw = nullptr, uint8_t option = 0) {
    return std::make_shared<Frame_0010_11>(mask, area, data.data(), static_cast<int>(data.size()),
                                           matchArea, match.empty() ? nullptr : match.data(),
                                           static_cast<int>(match.size()), start, matchStart, pw,
                                           option);
}

FramePtr Lock(uint32_t mask, int lockArea, int lockAction, int matchArea = 0,
              const Bytes& match = {}, uint16_t matchStart = 0, const uint8_t* pw = nullptr) {
    return std::make_shared<Frame_0010_12>(mask, lockArea, lockAction, matchArea,
                                           match.empty() ? nullptr : match.data(),
                                           static_cast<int>(match.size()), matchStart, pw);
}

// --- stop and read EPC ----------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    ReadEpc, TagRequest,
    ::testing::Values(
        TagCase{"Stop",
                [] { return std::make_shared<Frame_0010_FF>(); },
                "Frame_0010_FF",
                {},
                "AA 02 FF 00 00 A4 0F"},
        TagCase{"Antenna1Single",
                [] { return ReadEpc(1, 0, 1); },
                "Frame_0010_10",
                {1, 0},
                "AA 02 10 00 02 01 00 F1 A8"},
        TagCase{"Antenna1Continuous",
                [] { return ReadEpc(1, 1, 1); },
                "Frame_0010_10",
                {1, 1},
                "AA 02 10 00 02 01 01 71 AD"},
        TagCase{"Antennas1To4Tid", [] { return ReadEpc(0x0F, 1, 2); }, "Frame_0010_10",
                ParseHex("0F 01 02 00 06"), "AA 02 10 00 05 0F 01 02 00 06 02 37"},
        TagCase{"Antenna17", [] { return ReadEpc(0x10000, 0, 1); }, "Frame_0010_10",
                ParseHex("00 00 0A 01 00"), nullptr},
        TagCase{"Antenna9", [] { return ReadEpc(0x100, 0, 1); }, "Frame_0010_10",
                ParseHex("00 00 0A 00 01"), nullptr},
        TagCase{"Antennas1And24", [] { return ReadEpc(0x800001, 1, 1); }, "Frame_0010_10",
                ParseHex("01 01 0A 80 00"), nullptr},
        TagCase{"BitsAbove23NotSent", [] { return ReadEpc(0xFF000001, 1, 1); }, "Frame_0010_10",
                ParseHex("01 01 0A 00 00"), nullptr},
        TagCase{"ReadType0", [] { return ReadEpc(1, 0, 0); }, "Frame_0010_10", {1, 0}, nullptr},
        TagCase{"ReadType9", [] { return ReadEpc(1, 0, 9); }, "Frame_0010_10", {1, 0}, nullptr},
        TagCase{
            "ReadTypeMinus1", [] { return ReadEpc(1, 0, -1); }, "Frame_0010_10", {1, 0}, nullptr},
        TagCase{"ReadType3User", [] { return ReadEpc(1, 0, 3); }, "Frame_0010_10",
                ParseHex("01 00 03 00 00 06"), nullptr},
        TagCase{"ReadType4Reserved", [] { return ReadEpc(1, 0, 4); }, "Frame_0010_10",
                ParseHex("01 00 04 00 00 04"), nullptr},
        TagCase{"ReadType5", [] { return ReadEpc(1, 0, 5); }, "Frame_0010_10",
                ParseHex("01 00 02 00 06 03 00 00 06"), nullptr},
        TagCase{"ReadType6", [] { return ReadEpc(1, 0, 6); }, "Frame_0010_10",
                ParseHex("01 00 02 00 06 04 00 00 04"), nullptr},
        TagCase{"ReadType7", [] { return ReadEpc(1, 0, 7); }, "Frame_0010_10",
                ParseHex("01 00 03 00 00 06 04 00 00 04"), nullptr},
        TagCase{
            "ArraysOfCount3Ignored",
            [] { return ReadEpc(1, 0, 8, nullptr, nullptr, kCount3Starts, 3, kCount3Lengths, 3); },
            "Frame_0010_10", ParseHex("01 00 02 00 06 03 00 00 06 04 00 00 04"), nullptr},
        TagCase{"TidFixedLength12",
                [] { return ReadEpc(1, 0, 2, nullptr, nullptr, nullptr, 0, kTidLength12, 4); },
                "Frame_0010_10", ParseHex("01 00 02 01 0C"), nullptr},
        TagCase{"ArrayOfMinusOnesGivesDefaults",
                [] { return ReadEpc(1, 0, 8, nullptr, nullptr, kAllUnset, 4, kAllUnset, 4); },
                "Frame_0010_10", ParseHex("01 00 02 00 06 03 00 00 06 04 00 00 04"), nullptr},
        TagCase{"ArraysLowBitsSent",
                [] { return ReadEpc(1, 0, 8, nullptr, nullptr, kStarts, 4, kLengths, 4); },
                "Frame_0010_10", ParseHex("01 00 02 01 08 03 12 34 0A 04 00 05 05"), nullptr},
        TagCase{"Password", [] { return ReadEpc(1, 0, 1, kPassword); }, "Frame_0010_10",
                ParseHex("01 00 05 11 22 33 44"), nullptr},
        TagCase{"ExtendedThenPasswordThenMatchThenReads",
                [] { return ReadEpc(0x10001, 1, 2, kPassword, "3,8,16,ABCD"); }, "Frame_0010_10",
                ParseHex("01 01 0A 01 00 05 11 22 33 44 01 00 06 03 00 08 10 AB CD 02 00 06"),
                nullptr}));

// --- match text -------------------------------------------------------------

struct MatchCase {
    const char* text;
    Bytes parameter;  // empty: no match parameter
};

class MatchTextRequest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchTextRequest, AppendsParameterOnlyForValidText) {
    const MatchCase& c = GetParam();
    FramePtr frame = ReadEpc(1, 0, 1, nullptr, c.text);
    ASSERT_TRUE(frame->Fits());
    EXPECT_EQ(wire::DataOf(*frame), Cat({Bytes{1, 0}, c.parameter}));
    EXPECT_TRUE(frame->CheckCrc());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchTextRequest,
    ::testing::Values(MatchCase{"1,0,32,E2003412", ParseHex("01 00 08 01 00 20 20 E2 00 34 12")},
                      MatchCase{"2,0,16,E200", ParseHex("01 00 06 02 00 00 10 E2 00")},
                      MatchCase{"3,16,8,ab", ParseHex("01 00 05 03 00 10 08 AB")},
                      MatchCase{"1,65520,8,AB", ParseHex("01 00 05 01 00 10 08 AB")},  // wraps
                      MatchCase{" 2, 4x,+8,AB", ParseHex("01 00 05 02 00 04 08 AB")},
                      MatchCase{"257,0,8,AB", ParseHex("01 00 05 01 00 20 08 AB")},  // low byte 1
                      MatchCase{"2,0,8,", ParseHex("01 00 04 02 00 00 08")},  // no data bytes
                      MatchCase{"2,0,8,ABC", ParseHex("01 00 05 02 00 00 08 AB")},
                      MatchCase{"4,0,8,AA", {}}, MatchCase{"1,0,8", {}}, MatchCase{"0,0,8,AA", {}},
                      MatchCase{"x,0,8,AA", {}}, MatchCase{"1,0,8,AA,", {}}, MatchCase{"", {}},
                      MatchCase{",,,", {}}, MatchCase{nullptr, {}}));

TEST(MatchText, ParsesFields) {
    MatchText m;
    ASSERT_TRUE(ParseMatchText("1,0,32,E2003412", &m));
    EXPECT_EQ(m.area, 1);
    EXPECT_EQ(m.startBit, 32);
    EXPECT_EQ(m.bitLength, 32);
    EXPECT_EQ(m.data, ParseHex("E2003412"));
    ASSERT_TRUE(ParseMatchText("2,,300,zz", &m));  // empty start reads 0
    EXPECT_EQ(m.area, 2);
    EXPECT_EQ(m.startBit, 0);
    EXPECT_EQ(m.bitLength, 300 & 0xFF);
    EXPECT_EQ(m.data, Bytes{0x00});
    EXPECT_FALSE(ParseMatchText("-1,0,8,AA", &m));
}

TEST(MatchText, ReadDecimalLikeAtoi) {
    EXPECT_EQ(ReadDecimal(""), 0);
    EXPECT_EQ(ReadDecimal("  42abc"), 42);
    EXPECT_EQ(ReadDecimal("-7"), -7);
    EXPECT_EQ(ReadDecimal("+7"), 7);
    EXPECT_EQ(ReadDecimal("x7"), 0);
    EXPECT_EQ(ReadDecimal("\t\n13"), 13);
}

// --- 6B ------------------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Read6B, TagRequest,
    ::testing::Values(
        TagCase{"ReadType5", [] { return Read6B(1, 0, 5); }, "Frame_0010_40",
                ParseHex("01 00 01 01 00 06"), nullptr},
        TagCase{"ReadType3", [] { return Read6B(1, 0, 3); }, "Frame_0010_40",
                ParseHex("01 00 00 01 00 06"), nullptr},
        TagCase{"ReadType7", [] { return Read6B(1, 1, 7); }, "Frame_0010_40",
                ParseHex("01 01 00 01 00 06"), nullptr},
        TagCase{"ReadType8", [] { return Read6B(1, 1, 8); }, "Frame_0010_40",
                ParseHex("01 01 00 01 00 06"), nullptr},
        TagCase{"ReadType2", [] { return Read6B(1, 0, 2); }, "Frame_0010_40", ParseHex("01 00 00"),
                nullptr},
        TagCase{"ReadType1", [] { return Read6B(3, 1, 1); }, "Frame_0010_40", ParseHex("03 01 00"),
                nullptr},
        TagCase{"Antenna9", [] { return Read6B(0x100, 0, 1); }, "Frame_0010_40",
                ParseHex("00 00 00 03 00 01"), nullptr},
        TagCase{"ExtraTextThenUser", [] { return Read6B(0x10001, 0, 5, "0A0bZZ"); },
                "Frame_0010_40", ParseHex("01 00 01 03 01 00 0A 0B 00 01 00 06"), nullptr},
        TagCase{"ArraysIndex2", [] { return Read6B(1, 0, 3, nullptr, kStarts, 4, kLengths, 4); },
                "Frame_0010_40", ParseHex("01 00 00 01 34 0A"), nullptr},
        TagCase{"ArraysOfCount3Ignored",
                [] { return Read6B(1, 0, 3, nullptr, kCount3Starts, 3, kCount3Lengths, 3); },
                "Frame_0010_40", ParseHex("01 00 00 01 00 06"), nullptr}));

// --- write and lock ------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    WriteLock, TagRequest,
    ::testing::Values(
        TagCase{"WriteEpc12", [] { return Write(1, 1, kEpc12); }, "Frame_0010_11",
                Cat({ParseHex("01 01 00 01 00 0E 30 00"), kEpc12}), nullptr},
        TagCase{"WriteUser4AtStart2", [] { return Write(1, 3, kUser4, 0, {}, 2); }, "Frame_0010_11",
                Cat({ParseHex("01 03 00 02 00 04"), kUser4}), nullptr},
        TagCase{"WriteTid", [] { return Write(1, 2, kUser4); }, "Frame_0010_11",
                Cat({ParseHex("01 02 00 00 00 04"), kUser4}), nullptr},
        TagCase{"WriteArea4SendsBank0", [] { return Write(1, 4, kUser4); }, "Frame_0010_11",
                Cat({ParseHex("01 00 00 00 00 04"), kUser4}), nullptr},
        TagCase{"WriteArea7SendsBank7", [] { return Write(1, 7, kUser4); }, "Frame_0010_11",
                Cat({ParseHex("01 07 00 00 00 04"), kUser4}), nullptr},
        TagCase{"WriteEpcOddLengthPc", [] { return Write(2, 1, ParseHex("01 02 03")); },
                "Frame_0010_11", ParseHex("02 01 00 01 00 05 08 00 01 02 03"), nullptr},
        TagCase{"WriteEpcMatch12", [] { return Write(1, 1, kEpc12, 1, kEpc12); }, "Frame_0010_11",
                Cat({ParseHex("01 01 00 01 00 0E 30 00"), kEpc12, ParseHex("01 00 10 01 00 20 60"),
                     kEpc12}),
                nullptr},
        TagCase{
            "WriteMatchTidStart0", [] { return Write(1, 3, kUser4, 2, ParseHex("E2 00")); },
            "Frame_0010_11",
            Cat({ParseHex("01 03 00 00 00 04"), kUser4, ParseHex("01 00 06 02 00 00 10 E2 00")}),
            nullptr},
        TagCase{"WritePasswordOption0",
                [] { return Write(1, 3, kUser4, 0, {}, 0, 0, kPassword, 0); }, "Frame_0010_11",
                Cat({ParseHex("01 03 00 00 00 04"), kUser4, ParseHex("02 11 22 33 44")}), nullptr},
        TagCase{"WritePasswordOption1",
                [] { return Write(1, 3, kUser4, 0, {}, 0, 0, kPassword, 1); }, "Frame_0010_11",
                Cat({ParseHex("01 03 00 00 00 04"), kUser4, ParseHex("02 11 22 33 44 03 01")}),
                nullptr},
        TagCase{"WriteOptionWithoutPassword",
                [] { return Write(1, 3, kUser4, 0, {}, 0, 0, nullptr, 2); }, "Frame_0010_11",
                Cat({ParseHex("01 03 00 00 00 04"), kUser4, ParseHex("03 02")}), nullptr},
        TagCase{"WriteAntenna9AllParameters",
                [] { return Write(0x100, 3, kUser4, 1, ParseHex("AB"), 0, 4, kPassword, 1); },
                "Frame_0010_11",
                Cat({ParseHex("00 03 00 00 00 04"), kUser4, ParseHex("04 00 01"),
                     ParseHex("01 00 05 01 00 24 08 AB"), ParseHex("02 11 22 33 44 03 01")}),
                nullptr},
        TagCase{"LockPlain", [] { return Lock(1, 2, 3); }, "Frame_0010_12", ParseHex("01 02 03"),
                nullptr},
        TagCase{"LockAntenna9", [] { return Lock(0x100, 4, 1); }, "Frame_0010_12",
                ParseHex("00 04 01 04 00 01"), nullptr},
        TagCase{"LockAntenna17MatchPassword",
                [] { return Lock(0x10000, 1, 2, 3, ParseHex("01 02"), 8, kPassword); },
                "Frame_0010_12",
                ParseHex("00 01 02 04 01 00 01 00 06 03 00 08 10 01 02 02 11 22 33 44"), nullptr},
        TagCase{"LockMatchEpc", [] { return Lock(1, 1, 1, 1, kEpc12); }, "Frame_0010_12",
                Cat({ParseHex("01 01 01 01 00 10 01 00 20 60"), kEpc12}), nullptr}));

TEST(WriteRequest, Epc12DataLengthIs0x14) {
    FramePtr f = Write(1, 1, kEpc12);
    EXPECT_EQ(f->Bytes()[3], 0x00);
    EXPECT_EQ(f->Bytes()[4], 0x14);
}

TEST(LockRequest, NoMatchNoPasswordHasThreeDataBytes) {
    EXPECT_EQ(Lock(0xFF, 9, 9)->GetDataLength(), 3);
}

// --- requests that would exceed one frame ----------------------------------------

void ExpectRefused(const FramePtr& f) {
    EXPECT_FALSE(f->Fits());
    EXPECT_EQ(f->Length(), 0);
    EXPECT_TRUE(wire::Of(*f).empty());
}

TEST(Oversize, Write1024BytesIsRefused) {
    ExpectRefused(Write(1, 3, Bytes(1024, 0x55)));
    ExpectRefused(Write(1, 1, Bytes(1024, 0x55)));
}

TEST(Oversize, WriteFillingTheFrameExactlyFits) {
    // 6 fixed data bytes + n + 7 frame bytes = 1024.
    FramePtr f = Write(1, 3, Bytes(1011, 0x55));
    ASSERT_TRUE(f->Fits());
    EXPECT_EQ(f->Length(), 1024);
    EXPECT_TRUE(f->CheckCrc());
    ExpectRefused(Write(1, 3, Bytes(1012, 0x55)));
}

TEST(Oversize, WriteWithLongMatchIsRefused) {
    ExpectRefused(Write(1, 3, kUser4, 1, Bytes(1024, 0x11)));
    ExpectRefused(Lock(1, 1, 1, 1, Bytes(1024, 0x11)));
}

TEST(Oversize, LongMatchTextIsRefused) {
    std::string text = "1,0,8," + std::string(2048, 'A');  // 1024 match bytes
    ExpectRefused(ReadEpc(1, 0, 1, nullptr, text.c_str()));
    std::string fits = "1,0,8," + std::string(2 * 1000, 'A');  // 2 + 7 + 1000 = 1009 data
    FramePtr f = ReadEpc(1, 0, 1, nullptr, fits.c_str());
    ASSERT_TRUE(f->Fits());
    EXPECT_EQ(f->GetDataLength(), 1009);
}

TEST(Oversize, LongExtra6BTextIsRefused) {
    std::string text(2048, 'B');  // 1024 bytes
    ExpectRefused(Read6B(1, 0, 1, text.c_str()));
    std::string longer(4096, 'B');  // cut to 1024 bytes by the conversion, still too long
    ExpectRefused(Read6B(1, 0, 1, longer.c_str()));
    std::string fits(2 * 1014, 'B');  // 3 + 1014 = 1017 data bytes
    FramePtr f = Read6B(1, 0, 1, fits.c_str());
    ASSERT_TRUE(f->Fits());
    EXPECT_EQ(f->Length(), 1024);
}

TEST(ReadTypeParts, Table) {
    struct {
        int type;
        bool tid, user, reserved;
    } table[] = {{1, false, false, false}, {2, true, false, false},  {3, false, true, false},
                 {4, false, false, true},  {5, true, true, false},   {6, true, false, true},
                 {7, false, true, true},   {8, true, true, true},    {0, false, false, false},
                 {9, false, false, false}, {-1, false, false, false}};
    for (const auto& row : table) {
        ReadTypeParts p = PartsOfReadType(row.type);
        EXPECT_EQ(p.tid, row.tid) << row.type;
        EXPECT_EQ(p.user, row.user) << row.type;
        EXPECT_EQ(p.reserved, row.reserved) << row.type;
    }
}

}  // namespace
}  // namespace zarn
