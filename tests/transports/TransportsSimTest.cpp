// One conformance suite over every transport: the exports against the
// simulator over TCP, over a serial port (a pseudo-terminal; on Windows a
// COM port, see support/serial_side.h) and through the in-process USB HID
// device in both report layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZarnReaderAPI.h"
#include "connect/HidDevice.h"
#include "protocol/Hex.h"
#include "sim/SimHidDevice.h"
#include "sim/Simulator.h"
#include "tests/support/SerialSide.h"
#include "tests/support/TagRecorder.h"

namespace {

using namespace std::chrono_literals;

enum class Transport { kTcp, kSerial, kUsbPlain, kUsbLengthPrefixed };

std::string Name(const ::testing::TestParamInfo<Transport>& info) {
    switch (info.param) {
        case Transport::kTcp: return "Tcp";
        case Transport::kSerial: return zarn::testing::SerialSideName();
        case Transport::kUsbPlain: return "UsbPlain";
        case Transport::kUsbLengthPrefixed: return "UsbLengthPrefixed";
    }
    return "Unknown";
}

using zarn::testing::EpcHex;
using zarn::testing::RecordTag;
using zarn::testing::TagRecorder;

class TransportSuite : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        zarn::sim::Options options;
        options.tagCount = 6;
        options.keepAliveSeconds = 0;
        sim_ = std::make_unique<zarn::sim::Simulator>(options);
        switch (GetParam()) {
            case Transport::kTcp:
                ASSERT_GT(sim_->ListenTcp("127.0.0.1", 0), 0);
                cs_ = sim_->TcpConnectString();
                break;
            case Transport::kSerial: {
                std::string why;
                if (!zarn::testing::SerialSideAvailable(&why)) GTEST_SKIP() << why;
                serial_ = zarn::testing::OpenSerialSide(*sim_, &why);
                ASSERT_TRUE(serial_) << why;
                cs_ = serial_->ConnectString();
                break;
            }
            case Transport::kUsbPlain:
            case Transport::kUsbLengthPrefixed: {
                const bool prefixed = GetParam() == Transport::kUsbLengthPrefixed;
                hid_ = std::make_shared<zarn::sim::SimHidBackend>(*sim_, prefixed ? 0x1A86 : 0x2121,
                                                                  prefixed ? 0xE429 : 0x8633);
                ASSERT_EQ(hid_->LengthPrefixed(), prefixed);
                zarn::SetHidBackendForTesting(hid_);
                cs_ = "UHF READER";
                break;
            }
        }
    }

    void TearDown() override {
        if (HasFailure() && !cs_.empty()) {
            // Why the link ended, when it did, tells a dropped link from a
            // slow one.
            int32_t reason = ZR_LINK_REASON_NONE;
            const int32_t state = ZRGetLinkState(cs_.c_str(), &reason);
            std::printf("link state %d, reason %d\n", state, reason);
        }
        ZRCloseAllConnect();
        zarn::SetHidBackendForTesting(nullptr);
        hid_.reset();
        serial_.reset();
        sim_.reset();
    }

    int32_t Open(const std::string& cs, ZR_TAG_CALLBACK callback) {
        switch (GetParam()) {
            case Transport::kTcp: return ZROpenTcpConnect(cs.c_str(), callback);
            case Transport::kSerial: return ZROpenSerialConnect(cs.c_str(), callback);
            default: return ZROpenUsbConnect(cs.c_str(), callback);
        }
    }

    std::vector<std::string> EpcsOnAntenna1() {
        std::vector<std::string> epcs;
        sim_->WithDevice([&](zarn::sim::DeviceState& d) {
            for (const auto& t : d.tags)
                if (t.antennas & 1) epcs.push_back(EpcHex(t));
        });
        return epcs;
    }

    std::unique_ptr<zarn::sim::Simulator> sim_;
    std::shared_ptr<zarn::sim::SimHidBackend> hid_;
    std::unique_ptr<zarn::testing::SerialSide> serial_;
    std::string cs_;
    TagRecorder recorder_;
};

TEST_P(TransportSuite, QueriesAnswerWithTheReadersIdentity) {
    ASSERT_EQ(Open(cs_, RecordTag), ZR_OK);
    char serial[1100] = {};
    ASSERT_EQ(ZRGetReaderSN(cs_.c_str(), serial), 0);
    char version[32] = {}, model[128] = {};
    uint32_t runTime = 0;
    ASSERT_EQ(ZRGetReaderInfo(cs_.c_str(), version, model, &runTime), 0);
    sim_->WithDevice([&](zarn::sim::DeviceState& d) {
        EXPECT_EQ(serial, d.identity.serial);
        EXPECT_EQ(model, d.identity.model);
    });
}

TEST_P(TransportSuite, ClockAndPowerAreSetAndReadBack) {
    ASSERT_EQ(Open(cs_, RecordTag), ZR_OK);
    EXPECT_EQ(ZRSetReaderTime(cs_.c_str(), 1700000000, 250000), 0);
    uint32_t seconds = 0, micros = 0;
    EXPECT_EQ(ZRGetReaderTime(cs_.c_str(), &seconds, &micros), 0);
    EXPECT_GE(seconds, 1700000000u);
    EXPECT_LT(seconds, 1700000000u + 30);

    int32_t powers[4] = {-1, 21, -1, 17};
    EXPECT_EQ(ZRSetReaderPower(cs_.c_str(), powers, 4), 0);
    int32_t read[24];
    EXPECT_EQ(ZRGetReaderPower(cs_.c_str(), read, 24), 0);
    EXPECT_EQ(read[1], 21);
    EXPECT_EQ(read[3], 17);
    sim_->WithDevice([&](zarn::sim::DeviceState& d) {
        EXPECT_EQ(d.power[1], 21);
        EXPECT_EQ(d.power[3], 17);
    });
}

TEST_P(TransportSuite, SingleInventoryDeliversEveryTagThenTheReadEnd) {
    ASSERT_EQ(Open(cs_, RecordTag), ZR_OK);
    ASSERT_EQ(ZRReadEPC(cs_.c_str(), 0x1, 0, 2, nullptr, nullptr, nullptr, 0, nullptr, 0), 0);
    ASSERT_TRUE(recorder_.WaitForReadEnds(1));
    auto tags = recorder_.Snapshot();
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(tags.back().tagType, ZR_TAG_READ_END);
    std::vector<std::string> seen;
    for (const ZR_TAG& t : tags) {
        EXPECT_STREQ(t.connectString, cs_.c_str());
        if (t.tagType != ZR_TAG_EPC) continue;
        seen.push_back(t.epc);
        EXPECT_EQ(t.antenna, 1);
        EXPECT_GT(t.tidLen, 0) << "read type 2 asks for the TID";
    }
    auto expected = EpcsOnAntenna1();
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
}

TEST_P(TransportSuite, ContinuousInventoryStopsOnRequest) {
    ASSERT_EQ(Open(cs_, RecordTag), ZR_OK);
    ASSERT_EQ(ZRReadEPC(cs_.c_str(), 0xF, 1, 1, nullptr, nullptr, nullptr, 0, nullptr, 0), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ZRStopRead(cs_.c_str()), 0);
    ASSERT_TRUE(recorder_.WaitForReadEnds(1));
    EXPECT_GT(recorder_.Snapshot().size(), EpcsOnAntenna1().size());
    char serial[1100];
    EXPECT_EQ(ZRGetReaderSN(cs_.c_str(), serial), 0) << "the link still answers";
}

TEST_P(TransportSuite, WriteLandsInTheSelectedTag) {
    ASSERT_EQ(Open(cs_, RecordTag), ZR_OK);
    std::string epc;
    sim_->WithDevice([&](zarn::sim::DeviceState& d) {
        for (auto& t : d.tags) t.antennas = 1;
        epc = EpcHex(d.tags[0]);
    });
    EXPECT_EQ(ZRWriteEPC(cs_.c_str(), 0x1, 3, "11223344", 1, epc.c_str(), nullptr, 0, 0, 0), 0);
    sim_->WithDevice([&](zarn::sim::DeviceState& d) {
        ASSERT_GE(d.tags[0].user.size(), 4u);
        EXPECT_EQ(zarn::BytesToHex(d.tags[0].user.data(), 4), "11223344");
        ASSERT_GE(d.tags[1].user.size(), 4u);
        EXPECT_NE(zarn::BytesToHex(d.tags[1].user.data(), 4), "11223344") << "not selected";
    });
}

TEST_P(TransportSuite, CloseThenReopenWorks) {
    ASSERT_EQ(Open(cs_, RecordTag), ZR_OK);
    EXPECT_EQ(Open(cs_, RecordTag), ZR_ERR_OPEN) << "already open under this string";
    EXPECT_EQ(ZRCloseConnect(cs_.c_str()), 0);
    char serial[1100];
    EXPECT_EQ(ZRGetReaderSN(cs_.c_str(), serial), ZR_ERR_NOT_SENT);
    ASSERT_EQ(Open(cs_, RecordTag), ZR_OK);
    EXPECT_EQ(ZRGetReaderSN(cs_.c_str(), serial), 0);
}

INSTANTIATE_TEST_SUITE_P(AllTransports, TransportSuite,
                         ::testing::Values(Transport::kTcp, Transport::kSerial,
                                           Transport::kUsbPlain, Transport::kUsbLengthPrefixed),
                         Name);

// USB only: the connection string is not read, so a second string finds
// and opens the same device again.
class UsbSecondString : public ::testing::Test {};

TEST_F(UsbSecondString, OpensTheSameDeviceAgain) {
    zarn::sim::Options options;
    options.keepAliveSeconds = 0;
    zarn::sim::Simulator sim(options);
    auto hid = std::make_shared<zarn::sim::SimHidBackend>(sim, 0x0E8D, 0x201D);
    zarn::SetHidBackendForTesting(hid);
    ASSERT_EQ(ZROpenUsbConnect("UHF READER", nullptr), ZR_OK);
    ASSERT_EQ(ZROpenUsbConnect("second", nullptr), ZR_OK);
    char serial[1100];
    EXPECT_EQ(ZRGetReaderSN("second", serial), 0);
    EXPECT_EQ(ZRGetReaderSN("UHF READER", serial), 0);
    ZRCloseAllConnect();
    zarn::SetHidBackendForTesting(nullptr);
}

TEST(UsbWithoutReader, OpenFailsWhenNoRecognisedDeviceIsPresent) {
    class Empty : public zarn::HidBackend {
    public:
        std::vector<zarn::HidDeviceInfo> Enumerate() override { return {{0x1234, 0x5678, "x"}}; }
        std::unique_ptr<zarn::HidDevice> Open(const std::string&) override { return nullptr; }
    };
    zarn::SetHidBackendForTesting(std::make_shared<Empty>());
    EXPECT_EQ(ZROpenUsbConnect("UHF READER", nullptr), ZR_ERR_OPEN);
    zarn::SetHidBackendForTesting(nullptr);
}

}  // namespace
