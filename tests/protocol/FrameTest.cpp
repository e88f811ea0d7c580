// Frames: CRC-16, BaseFrame accessors and predicates, reply names.
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/Crc16.h"
#include "protocol/Management.h"
#include "protocol/TagRequests.h"
#include "tests/protocol/FrameUtil.h"

namespace zarn {
namespace {

using wire::Bytes;

TEST(Crc16, CheckValueOver123456789) {
    const char* text = "123456789";
    EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(text), 9), 0xFEE8);
}

TEST(Crc16, EmptyInputLeavesRegister) {
    EXPECT_EQ(Crc16(nullptr, 0), 0);
    EXPECT_EQ(Crc16(nullptr, 0, 0x1234), 0x1234);
}

TEST(Crc16, TableMatchesBitwiseOnEveryByteAndContinues) {
    for (int b = 0; b < 256; ++b) {
        uint8_t byte = static_cast<uint8_t>(b);
        ASSERT_EQ(Crc16(&byte, 1), wire::BitwiseCrc16(&byte, 1)) << b;
    }
    Bytes data = wire::Seq(1000, 7);
    uint16_t whole = Crc16(data.data(), data.size());
    EXPECT_EQ(whole, wire::BitwiseCrc16(data.data(), data.size()));
    EXPECT_EQ(Crc16(data.data() + 400, 600, Crc16(data.data(), 400)), whole);
}

TEST(Crc16, RunOverFrameWithItsCrcEndsAtZero) {
    Bytes f = wire::Frame(0x02, 0x10, {0x01, 0x00});
    EXPECT_EQ(Crc16(f.data() + 1, f.size() - 1), 0);
}

// --- BaseFrame --------------------------------------------------------------

const Bytes kQueryInfo = {0xAA, 0x01, 0x00, 0x00, 0x00, 0x94, 0x03};

TEST(BaseFrame, ReceivedFrameAccessors) {
    Bytes f = wire::Frame(0x12, 0x00, {0x00, 0x02, 0xE2, 0x80, 0x30, 0x00, 0x01});
    BaseFrame frame(f.data(), static_cast<int>(f.size()));
    EXPECT_EQ(frame.GetHeader(), 0xAA);
    EXPECT_EQ(frame.GetMid(), 0x00);
    EXPECT_EQ(frame.GetType(), 2);
    EXPECT_EQ(frame.GetUploadBit(), 1);
    EXPECT_EQ(frame.GetDataLength(), 7);
    const uint8_t* data = nullptr;
    EXPECT_EQ(frame.GetData(&data), 7);
    EXPECT_EQ(data, frame.Bytes() + 5);
    const uint8_t* body = nullptr;
    EXPECT_EQ(frame.GetBody(&body), 7);
    EXPECT_EQ(body, data);
    const uint8_t* all = nullptr;
    EXPECT_EQ(frame.GetFrame(&all), static_cast<int>(f.size()));
    EXPECT_EQ(Bytes(all, all + f.size()), f);
    EXPECT_EQ(frame.GetFirstDataByte(), 0x00);
    EXPECT_TRUE(frame.CheckCrc());
    EXPECT_TRUE(frame.IsUpload());
    EXPECT_TRUE(frame.IsEpcReport());
    EXPECT_TRUE(frame.GetName().empty());
}

TEST(BaseFrame, FirstDataByte) {
    Bytes f = wire::Frame(0x02, 0xFF, {0x05, 0x06});
    EXPECT_EQ(BaseFrame(f.data(), static_cast<int>(f.size())).GetFirstDataByte(), 0x05);
}

TEST(BaseFrame, FirstDataByteOfFrameWithoutDataIsZero) {
    // Byte 5 of a 7-byte frame is the CRC's high byte (0x94): it must not be
    // taken for data.
    BaseFrame frame(kQueryInfo.data(), 7);
    EXPECT_EQ(frame.GetFirstDataByte(), 0);
    const uint8_t* data = nullptr;
    EXPECT_EQ(frame.GetData(&data), 0);
}

TEST(BaseFrame, ReceivedFramesHaveEmptyName) {
    BaseFrame frame(kQueryInfo.data(), 7);
    EXPECT_EQ(frame.GetName(), "");
    // Even when the bytes are those of a named request.
    Frame_0001_00 built;
    EXPECT_EQ(built.GetName(), "Frame_0001_00");
    BaseFrame copy(built.Bytes(), built.Length());
    EXPECT_EQ(copy.GetName(), "");
}

TEST(BaseFrame, CheckCrcOfQueryInfoRequest) {
    BaseFrame frame(kQueryInfo.data(), 7);
    EXPECT_TRUE(frame.CheckCrc());
}

TEST(BaseFrame, CheckCrcFalseForEveryChangedByteFromOffsetOne) {
    for (size_t offset = 1; offset < kQueryInfo.size(); ++offset) {
        for (int x = 1; x < 256; ++x) {
            Bytes f = kQueryInfo;
            f[offset] ^= static_cast<uint8_t>(x);
            BaseFrame frame(f.data(), static_cast<int>(f.size()));
            ASSERT_FALSE(frame.CheckCrc()) << "offset " << offset << " xor " << x;
        }
    }
}

TEST(BaseFrame, CheckCrcIgnoresHeaderByte) {
    Bytes f = kQueryInfo;
    f[0] = 0x55;
    EXPECT_TRUE(BaseFrame(f.data(), 7).CheckCrc());
}

TEST(BaseFrame, CheckCrcFalseForChangedDataByte) {
    Bytes f = wire::Frame(0x02, 0x10, wire::Seq(40));
    for (size_t offset = 1; offset < f.size(); ++offset) {
        Bytes g = f;
        g[offset] ^= 0x01;
        ASSERT_FALSE(BaseFrame(g.data(), static_cast<int>(g.size())).CheckCrc()) << offset;
    }
}

TEST(BaseFrame, RuntFramesFailCrcWithoutReadingPastThem) {
    for (int n = 0; n < 7; ++n) {
        BaseFrame frame(kQueryInfo.data(), n);
        EXPECT_FALSE(frame.CheckCrc()) << n;
        EXPECT_EQ(frame.GetFirstDataByte(), 0) << n;
    }
}

TEST(BaseFrame, LargestReceivedFrameIsHeldWhole) {
    Bytes f = wire::Frame(0x12, 0x00, wire::Seq(1024));
    ASSERT_EQ(f.size(), 1031u);
    BaseFrame frame(f.data(), static_cast<int>(f.size()));
    EXPECT_EQ(frame.Length(), 1031);
    EXPECT_EQ(frame.GetDataLength(), 1024);
    EXPECT_TRUE(frame.CheckCrc());
    EXPECT_EQ(wire::Of(frame), f);
}

struct ControlCase {
    uint8_t control;
    int type;
    int upload;
};

class ControlByte : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlByte, TypeAndUploadBitIgnoreBits5To7) {
    const ControlCase& c = GetParam();
    Bytes f = wire::Frame(c.control, 0x00, {});
    BaseFrame frame(f.data(), static_cast<int>(f.size()));
    EXPECT_EQ(frame.GetType(), c.type);
    EXPECT_EQ(frame.GetUploadBit(), c.upload);
    EXPECT_EQ(frame.IsUpload(), c.upload == 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ControlByte,
                         ::testing::Values(ControlCase{0x12, 2, 1}, ControlCase{0x02, 2, 0},
                                           ControlCase{0xE2, 2, 0}, ControlCase{0xF2, 2, 1},
                                           ControlCase{0x32, 2, 1}, ControlCase{0x52, 2, 1},
                                           ControlCase{0x92, 2, 1}, ControlCase{0x2F, 15, 0},
                                           ControlCase{0x1F, 15, 1}, ControlCase{0xA1, 1, 0},
                                           ControlCase{0x00, 0, 0}, ControlCase{0xFF, 15, 1}));

struct PredicateCase {
    uint8_t control;
    uint8_t mid;
    bool epc, b6, readEnd, keepAlive, readerInfo, baseBand;
};

class Predicates : public ::testing::TestWithParam<PredicateCase> {};

TEST_P(Predicates, LookAtTypeAndMidOnly) {
    const PredicateCase& c = GetParam();
    Bytes f = wire::Frame(c.control, c.mid, {});
    BaseFrame frame(f.data(), static_cast<int>(f.size()));
    EXPECT_EQ(frame.IsEpcReport(), c.epc);
    EXPECT_EQ(frame.Is6BReport(), c.b6);
    EXPECT_EQ(frame.IsReadEnd(), c.readEnd);
    EXPECT_EQ(frame.IsKeepAlive(), c.keepAlive);
    EXPECT_EQ(frame.IsReaderInfo(), c.readerInfo);
    EXPECT_EQ(frame.IsBaseBandInfo(), c.baseBand);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Predicates,
    ::testing::Values(
        // control, mid, epc, 6b, end, keepalive, info, baseband
        PredicateCase{0x12, 0x00, true, false, false, false, false, false},
        PredicateCase{0x02, 0x00, true, false, false, false, false, false},  // upload clear
        PredicateCase{0xE2, 0x00, true, false, false, false, false, false},  // bits 5-7
        PredicateCase{0x12, 0x20, false, true, false, false, false, false},
        PredicateCase{0x12, 0x01, false, false, true, false, false, false},
        PredicateCase{0x11, 0x12, false, false, false, true, false, false},
        PredicateCase{0x11, 0x00, false, false, false, false, true, false},
        PredicateCase{0x11, 0x01, false, false, false, false, false, true},
        PredicateCase{0x12, 0x12, false, false, false, false, false, false},  // type 2, MID 0x12
        PredicateCase{0x15, 0x00, false, false, false, false, false, false},
        PredicateCase{0x12, 0x02, false, false, false, false, false, false}));

// --- the message a request is, which its reply carries ------------------------

TEST(RequestId, EveryBuiltRequestCarriesItsMessageOnTheWire) {
    struct Case {
        FramePtr frame;
        msg::Id id;
    } cases[] = {
        {std::make_shared<Frame_0001_00>(), msg::QueryReaderInfo::kId},
        {std::make_shared<Frame_0001_01>(), msg::QueryBaseband::kId},
        {std::make_shared<Frame_0001_06>(), msg::QueryMac::kId},
        {std::make_shared<Frame_0001_11>(), msg::QueryClock::kId},
        {std::make_shared<Frame_0010_02>(), msg::QueryPower::kId},
        {std::make_shared<Frame_0101_33>(), msg::QuerySerialNumber::kId},
        {std::make_shared<Frame_0001_10>(1u, 2u), msg::SetClock::kId},
        {std::make_shared<Frame_0010_FF>(), msg::StopRead::kId},
    };
    for (const Case& c : cases) {
        const std::string& name = c.frame->GetName();
        EXPECT_EQ(c.frame->GetId(), c.id) << name;
        const uint8_t* bytes = nullptr;
        ASSERT_GE(c.frame->GetFrame(&bytes), BaseFrame::kOverhead) << name;
        EXPECT_EQ(bytes[1], c.id.type) << name << ": the control byte, upload bit clear";
        EXPECT_EQ(bytes[2], c.id.mid) << name;
    }
}

TEST(RequestId, AReceivedFrameTellsItsMessageWhateverItsUploadBit) {
    const uint8_t reply[] = {0xAA, 0x05, 0x33, 0x00, 0x00, 0x00, 0x00};
    const uint8_t report[] = {0xAA, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(BaseFrame(reply, 7).GetId(), msg::QuerySerialNumber::kId);
    EXPECT_EQ(BaseFrame(report, 7).GetId(), msg::EpcReport::kId);
}

}  // namespace
}  // namespace zarn
