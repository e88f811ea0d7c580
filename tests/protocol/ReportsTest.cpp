// EPC and 6B report decoding into ZR_TAG, the read-end record,
// and bounds: nothing read past a report, nothing written past a field.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "protocol/Calendar.h"
#include "protocol/Reports.h"
#include "tests/protocol/FrameUtil.h"

namespace zarn {
namespace {

using wire::Be16;
using wire::Be32;
using wire::Bytes;
using wire::Cat;
using wire::ParseHex;

const Bytes kEpc12 = ParseHex("E2 00 34 12 01 23 45 67 89 AB CD EF");

// Decodes from an exact-size heap copy so that AddressSanitizer catches
// any read past the frame.
struct Decoded {
    bool ok = false;
    std::unique_ptr<ZR_TAG> tag = std::make_unique<ZR_TAG>();
};

Decoded DecodeEpc(const Bytes& frame, std::string_view conn = "127.0.0.1:9090") {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[frame.size()]);
    std::memcpy(copy.get(), frame.data(), frame.size());
    Decoded d;
    std::memset(d.tag.get(), 0, sizeof(ZR_TAG));
    d.ok = DecodeEpcReport(copy.get(), static_cast<int>(frame.size()), conn, d.tag.get());
    return d;
}

Decoded Decode6B(const Bytes& frame, std::string_view conn = "COM3:115200") {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[frame.size()]);
    std::memcpy(copy.get(), frame.data(), frame.size());
    Decoded d;
    std::memset(d.tag.get(), 0, sizeof(ZR_TAG));
    d.ok = Decode6BReport(copy.get(), static_cast<int>(frame.size()), conn, d.tag.get());
    return d;
}

std::string LocalText(time_t seconds, int millis) {
    std::tm tm{};
    LocalCalendar(seconds, &tm);
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return out;
}

// Every text field is NUL-terminated at its count.
void ExpectConsistent(const ZR_TAG& t) {
    EXPECT_EQ(std::strlen(t.connectString), static_cast<size_t>(t.connectStringLen));
    EXPECT_EQ(std::strlen(t.epc), static_cast<size_t>(t.epcLen));
    EXPECT_EQ(std::strlen(t.tid), static_cast<size_t>(t.tidLen));
    EXPECT_EQ(std::strlen(t.userData), static_cast<size_t>(t.userDataLen));
    EXPECT_EQ(std::strlen(t.pc), static_cast<size_t>(t.pcLen));
    EXPECT_EQ(std::strlen(t.reservedData), static_cast<size_t>(t.reservedDataLen));
    EXPECT_EQ(std::strlen(t.time), static_cast<size_t>(t.timeLen));
}

TEST(EpcReport, Plain12ByteEpc) {
    Decoded d = DecodeEpc(wire::EpcReport(kEpc12, 0x3000, 1));
    ASSERT_TRUE(d.ok);
    const ZR_TAG& t = *d.tag;
    EXPECT_EQ(t.tagType, ZR_TAG_EPC);
    EXPECT_STREQ(t.connectString, "127.0.0.1:9090");
    EXPECT_EQ(t.connectStringLen, 14);
    EXPECT_STREQ(t.epc, "E20034120123456789ABCDEF");
    EXPECT_EQ(t.epcLen, 24);
    EXPECT_STREQ(t.pc, "3000");
    EXPECT_EQ(t.pcLen, 4);
    EXPECT_EQ(t.antenna, 1);
    EXPECT_EQ(t.param1, 0);
    EXPECT_EQ(t.param2, 0);
    EXPECT_EQ(t.tidLen, 0);
    EXPECT_EQ(t.userDataLen, 0);
    EXPECT_EQ(t.reservedDataLen, 0);
    EXPECT_EQ(t.timeLen, 0);
    EXPECT_STREQ(t.tid, "");
    EXPECT_STREQ(t.time, "");
    ExpectConsistent(t);
}

TEST(EpcReport, TimeStampMillisecondsFromMicros) {
    Decoded d =
        DecodeEpc(wire::EpcReport(kEpc12, 0x3000, 1, Cat({Bytes{0x07}, Be32(0), Be32(1500000)})));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(std::string(d.tag->time), LocalText(0, 500));
    EXPECT_EQ(d.tag->timeLen, 23);
    EXPECT_EQ(std::string(d.tag->time).substr(20), "500");
}

TEST(EpcReport, TimeStampOfAKnownSecond) {
    const uint32_t seconds = 1700000000u;  // 2023-11-14 22:13:20 UTC
    Decoded d = DecodeEpc(
        wire::EpcReport(kEpc12, 0x3000, 1, Cat({Bytes{0x07}, Be32(seconds), Be32(123456)})));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(std::string(d.tag->time), LocalText(seconds, 123));
    // The per-second cache must not hand out the previous second's text.
    Decoded e = DecodeEpc(
        wire::EpcReport(kEpc12, 0x3000, 1, Cat({Bytes{0x07}, Be32(seconds + 61), Be32(999999)})));
    EXPECT_EQ(std::string(e.tag->time), LocalText(seconds + 61, 999));
}

TEST(EpcReport, Param1ThenUnknownIdentifierStops) {
    Decoded d =
        DecodeEpc(wire::EpcReport(kEpc12, 0x3000, 2, ParseHex("01 3C 0B 02 77 03 00 02 AA BB")));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.tag->param1, 0x3C);
    EXPECT_EQ(d.tag->param2, 0);  // after 0x0B: not decoded
    EXPECT_EQ(d.tag->tidLen, 0);
    EXPECT_EQ(d.tag->epcLen, 24);
    EXPECT_EQ(d.tag->antenna, 2);
}

TEST(EpcReport, AllParameters) {
    Bytes params = Cat({ParseHex("01 11 02 22"), ParseHex("03 00 04 E2 80 11 05"),
                        ParseHex("04 00 02 BE EF"), ParseHex("05 00 04 00 00 12 34"),
                        ParseHex("06 FF"), ParseHex("08 01 02 03 04"), ParseHex("09 05 06 07 08"),
                        ParseHex("0A 09"), Bytes{0x07}, Be32(0), Be32(2000), ParseHex("02 33")});
    Decoded d = DecodeEpc(wire::EpcReport(kEpc12, 0x3400, 4, params));
    ASSERT_TRUE(d.ok);
    const ZR_TAG& t = *d.tag;
    EXPECT_EQ(t.param1, 0x11);
    EXPECT_EQ(t.param2, 0x33);  // the later one
    EXPECT_STREQ(t.tid, "E2801105");
    EXPECT_EQ(t.tidLen, 8);
    EXPECT_STREQ(t.userData, "BEEF");
    EXPECT_EQ(t.userDataLen, 4);
    EXPECT_STREQ(t.reservedData, "00001234");
    EXPECT_EQ(t.reservedDataLen, 8);
    EXPECT_EQ(std::string(t.time), LocalText(0, 2));
    EXPECT_STREQ(t.pc, "3400");
    EXPECT_EQ(t.antenna, 4);
    ExpectConsistent(t);
}

TEST(EpcReport, EmptyEpc) {
    Decoded d = DecodeEpc(wire::EpcReport({}, 0x0000, 1));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.tag->epcLen, 0);
    EXPECT_STREQ(d.tag->pc, "0000");
}

TEST(EpcReport, LengthFieldDisagreeingWithFrameFails) {
    Bytes f = wire::EpcReport(kEpc12, 0x3000, 1);
    f.push_back(0x00);  // one byte more than the length field says
    Decoded d = DecodeEpc(f);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.tag->tagType, ZR_TAG_EPC);
    EXPECT_STREQ(d.tag->connectString, "127.0.0.1:9090");
    EXPECT_EQ(d.tag->epcLen, 0);
    EXPECT_EQ(d.tag->pcLen, 0);

    Bytes shorter = wire::EpcReport(kEpc12, 0x3000, 1);
    shorter.pop_back();
    EXPECT_FALSE(DecodeEpc(shorter).ok);
    EXPECT_FALSE(DecodeEpc(Bytes{0xAA, 0x12, 0x00}).ok);
}

// A claimed length that runs past the frame: the value is cut to what the
// report holds; nothing is read past it (ASan checks the exact-size copy).
struct CutCase {
    const char* label;
    Bytes data;
    const char* epc;
    const char* pc;
    uint8_t antenna;
    const char* tid;
    const char* user;
    const char* reserved;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.label;
}

class EpcReportBounds : public ::testing::TestWithParam<CutCase> {};

TEST_P(EpcReportBounds, CutAtFrameEnd) {
    const CutCase& c = GetParam();
    Decoded d = DecodeEpc(wire::Frame(0x12, 0x00, c.data));
    EXPECT_TRUE(d.ok);
    const ZR_TAG& t = *d.tag;
    EXPECT_STREQ(t.epc, c.epc);
    EXPECT_STREQ(t.pc, c.pc);
    EXPECT_EQ(t.antenna, c.antenna);
    EXPECT_STREQ(t.tid, c.tid);
    EXPECT_STREQ(t.userData, c.user);
    EXPECT_STREQ(t.reservedData, c.reserved);
    ExpectConsistent(t);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EpcReportBounds,
    ::testing::Values(
        CutCase{"EpcLengthPastEnd", ParseHex("01 00 E2 00 34 12"), "E2003412", "", 0, "", "", ""},
        CutCase{"EpcLengthMax", ParseHex("FF FF AB"), "AB", "", 0, "", "", ""},
        CutCase{"NoData", Bytes{}, "", "", 0, "", "", ""},
        CutCase{"OneByte", ParseHex("00"), "", "", 0, "", "", ""},
        CutCase{"PcCut", ParseHex("00 01 AB 30"), "AB", "", 0, "", "", ""},
        CutCase{"NoAntenna", ParseHex("00 01 AB 30 00"), "AB", "3000", 0, "", "", ""},
        CutCase{"TidPastEnd", ParseHex("00 01 AB 30 00 01 03 00 10 01 02 03 04"), "AB", "3000", 1,
                "01020304", "", ""},
        CutCase{"UserPastEnd", ParseHex("00 01 AB 30 00 01 04 FF FF 05"), "AB", "3000", 1, "", "05",
                ""},
        CutCase{"ReservedPastEnd", ParseHex("00 01 AB 30 00 01 05 00 03"), "AB", "3000", 1, "", "",
                ""},
        CutCase{"LengthFieldCut", ParseHex("00 01 AB 30 00 01 03 00"), "AB", "3000", 1, "", "", ""},
        CutCase{"Param1WithoutValue", ParseHex("00 01 AB 30 00 01 01"), "AB", "3000", 1, "", "",
                ""},
        CutCase{"TimeCut", ParseHex("00 01 AB 30 00 01 07 00 00 00 00 00 00 00"), "AB", "3000", 1,
                "", "", ""},
        CutCase{"SkippedCut", ParseHex("00 01 AB 30 00 01 08 00 00"), "AB", "3000", 1, "", "",
                ""}));

TEST(EpcReportBounds, ValueOf600BytesIsCutToTheField) {
    Bytes big = wire::Seq(600);
    Bytes params = Cat({Bytes{0x03}, Be16(600), big});
    Decoded d = DecodeEpc(wire::EpcReport(kEpc12, 0x3000, 1, params));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.tag->tidLen, 1022);  // 511 whole bytes fit 1024 characters
    EXPECT_EQ(std::string(d.tag->tid), wire::Hex(Bytes(big.begin(), big.begin() + 511)));
    EXPECT_EQ(d.tag->tid[1022], '\0');
    EXPECT_EQ(d.tag->tidLen, static_cast<int32_t>(std::strlen(d.tag->tid)));
    EXPECT_EQ(d.tag->userDataLen, 0);  // the next field is untouched
}

TEST(EpcReportBounds, LongValuesInEveryField) {
    // Each report stays within the 1024 data bytes a received frame can hold.
    Bytes big = wire::Seq(600, 3);
    Decoded d = DecodeEpc(
        wire::EpcReport(kEpc12, 0x3000, 1, Cat({Bytes{0x04}, Be16(600), big, ParseHex("01 07")})));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.tag->userDataLen, 1022);
    EXPECT_EQ(d.tag->param1, 7);  // decoding goes on after the cut value
    ExpectConsistent(*d.tag);

    Decoded r = DecodeEpc(wire::EpcReport(kEpc12, 0x3000, 1, Cat({Bytes{0x05}, Be16(600), big})));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.tag->reservedDataLen, 1024);  // reservedData holds 1025 characters
    EXPECT_EQ(r.tag->reservedData[1024], '\0');
    EXPECT_EQ(r.tag->time[0], '\0');  // the field after reservedData is untouched
    ExpectConsistent(*r.tag);

    Decoded e = DecodeEpc(wire::EpcReport(Bytes(600, 0xEE), 0x3000, 9));
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(e.tag->epcLen, 1022);
    EXPECT_EQ(e.tag->epcLen, static_cast<int32_t>(std::strlen(e.tag->epc)));
    EXPECT_STREQ(e.tag->pc, "3000");
    EXPECT_EQ(e.tag->antenna, 9);
}

TEST(EpcReport, LongConnectionStringIsCut) {
    std::string conn(40, 'c');
    Decoded d = DecodeEpc(wire::EpcReport(kEpc12, 0x3000, 1), conn);
    EXPECT_EQ(d.tag->connectStringLen, 31);
    EXPECT_EQ(std::string(d.tag->connectString), conn.substr(0, 31));
}

// --- 6B ------------------------------------------------------------------------

const Bytes kUid = ParseHex("01 02 03 04 05 06 07 08");

struct B6Case {
    const char* label;
    Bytes data;
    bool ok;
    const char* tid;
    uint8_t antenna, param1, param2;
    const char* user;
};

void PrintTo(const B6Case& c, std::ostream* os) {
    *os << c.label;
}

class Report6B : public ::testing::TestWithParam<B6Case> {};

TEST_P(Report6B, Decodes) {
    const B6Case& c = GetParam();
    Decoded d = Decode6B(wire::Frame(0x12, 0x20, c.data));
    EXPECT_EQ(d.ok, c.ok);
    const ZR_TAG& t = *d.tag;
    EXPECT_EQ(t.tagType, ZR_TAG_6B);
    EXPECT_STREQ(t.connectString, "COM3:115200");
    EXPECT_STREQ(t.tid, c.tid);
    EXPECT_EQ(t.antenna, c.antenna);
    EXPECT_EQ(t.param1, c.param1);
    EXPECT_EQ(t.param2, c.param2);
    EXPECT_STREQ(t.userData, c.user);
    EXPECT_EQ(t.epcLen, 0);
    EXPECT_EQ(t.pcLen, 0);
    ExpectConsistent(t);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Report6B,
    ::testing::Values(
        B6Case{"UidOnly", Cat({kUid, Bytes{3}}), true, "0102030405060708", 3, 0, 0, ""},
        B6Case{"AllParameters", Cat({kUid, ParseHex("02 01 3C 02 11 03 00 02 AB CD")}), true,
               "0102030405060708", 2, 0x3C, 0x11, "ABCD"},
        B6Case{"Param2Only", Cat({kUid, ParseHex("01 02 44")}), true, "0102030405060708", 1, 0,
               0x44, ""},
        B6Case{"UserOnly", Cat({kUid, ParseHex("01 03 00 01 FE")}), true, "0102030405060708", 1, 0,
               0, "FE"},
        B6Case{"OutOfOrderStops", Cat({kUid, ParseHex("01 02 44 01 55")}), true, "0102030405060708",
               1, 0, 0x44, ""},
        B6Case{"UnknownStops", Cat({kUid, ParseHex("01 09 01 01 55")}), true, "0102030405060708", 1,
               0, 0, ""},
        B6Case{"UserPastEnd", Cat({kUid, ParseHex("01 03 01 00 FE DC")}), true, "0102030405060708",
               1, 0, 0, "FEDC"},
        B6Case{"ShortUid", ParseHex("01 02 03"), true, "010203", 0, 0, 0, ""},
        B6Case{"Param1WithoutValue", Cat({kUid, ParseHex("01 01")}), true, "0102030405060708", 1, 0,
               0, ""}));

TEST(Report6B, UidGivesSixteenCharacters) {
    Decoded d = Decode6B(wire::Report6B(kUid, 1));
    ASSERT_TRUE(d.ok);
    EXPECT_STREQ(d.tag->tid, "0102030405060708");
    EXPECT_EQ(d.tag->tidLen, 16);
}

TEST(Report6B, LengthFieldDisagreeingWithFrameFails) {
    Bytes f = wire::Report6B(kUid, 1);
    f.push_back(0);
    Decoded d = Decode6B(f);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.tag->tagType, ZR_TAG_6B);
    EXPECT_STREQ(d.tag->connectString, "COM3:115200");
    EXPECT_EQ(d.tag->tidLen, 0);
}

TEST(Report6B, LongUserDataIsCut) {
    Bytes big = wire::Seq(700);
    Decoded d = Decode6B(wire::Report6B(kUid, 1, Cat({Bytes{0x03}, Be16(700), big})));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.tag->userDataLen, 1022);
    ExpectConsistent(*d.tag);
}

TEST(ReadEnd, CarriesOnlyTypeAndConnection) {
    ZR_TAG tag;
    std::memset(&tag, 0, sizeof tag);
    DecodeReadEnd("10.0.0.7:9090", &tag);
    EXPECT_EQ(tag.tagType, ZR_TAG_READ_END);
    EXPECT_STREQ(tag.connectString, "10.0.0.7:9090");
    EXPECT_EQ(tag.connectStringLen, 13);
    EXPECT_EQ(tag.epcLen, 0);
    EXPECT_EQ(tag.timeLen, 0);
}

TEST(TimeStamp, FormatsLocalTime) {
    char out[64];
    EXPECT_EQ(FormatTimeStamp(86400 * 365, 42000, out, sizeof out), 23);
    EXPECT_EQ(std::string(out), LocalText(86400 * 365, 42));
    char small[8];
    int n = FormatTimeStamp(0, 0, small, sizeof small);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(std::strlen(small), 7u);
}

}  // namespace
}  // namespace zarn
