// The simulator driven with raw frames built by the protocol classes over a
// plain TCP socket: each request answered as a reader must, inventories,
// writes, locks, the match filter, keep-alive, malformed input and faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "protocol/Hex.h"
#include "protocol/Management.h"
#include "protocol/Reports.h"
#include "protocol/TagRequests.h"
#include "sim/Simulator.h"
#include "tests/sim/RawClient.h"

namespace zarn::sim::testing {
namespace {

using std::chrono::milliseconds;

Options Quiet() {
    Options o;
    o.keepAliveSeconds = 0;
    return o;
}

std::string Hex(const Bytes& b) {
    return BytesToHex(b.data(), b.size());
}

ZR_TAG Decode(const Frame& f) {
    ZR_TAG tag{};
    if (f.Mid() == 0x20)
        Decode6BReport(f.bytes.data(), static_cast<int>(f.bytes.size()), "t", &tag);
    else
        DecodeEpcReport(f.bytes.data(), static_cast<int>(f.bytes.size()), "t", &tag);
    return tag;
}

// The parameter identifiers of an EPC report after the antenna byte.
std::vector<uint8_t> ParamIds(const Frame& f) {
    Bytes d = f.Data();
    size_t i = 2 + ((d[0] << 8) | d[1]) + 3;
    std::vector<uint8_t> ids;
    while (i < d.size()) {
        uint8_t id = d[i];
        ids.push_back(id);
        if (id == 0x03 || id == 0x04 || id == 0x05)
            i += 3 + ((d[i + 1] << 8) | d[i + 2]);
        else if (id == 0x07)
            i += 9;
        else
            i += 2;
    }
    return ids;
}

class SimTest : public ::testing::Test {
protected:
    void Start(Options options = Quiet()) {
        sim_ = std::make_unique<Simulator>(options);
        port_ = sim_->ListenTcp();
        ASSERT_GT(port_, 0);
        client_ = std::make_unique<RawClient>(port_);
        ASSERT_TRUE(client_->Connected());
    }
    std::vector<std::string> DeviceEpcs() {
        std::vector<std::string> epcs;
        sim_->WithDevice([&](DeviceState& d) {
            for (auto& t : d.tags) epcs.push_back(Hex(t.Epc()));
        });
        return epcs;
    }
    uint8_t Status(const BaseFrame& request) {
        auto reply = client_->Request(request);
        EXPECT_TRUE(reply.has_value());
        if (!reply) return 0xEE;
        EXPECT_EQ(reply->Type(), request.GetType());
        EXPECT_EQ(reply->Mid(), request.GetMid());
        EXPECT_FALSE(reply->Upload());
        EXPECT_TRUE(reply->CrcOk());
        return reply->Data().empty() ? 0xEE : reply->Data()[0];
    }
    std::vector<Frame> SingleRead(uint32_t antennas, int readType,
                                  const uint8_t* password = nullptr, const char* match = nullptr,
                                  const int32_t* lengths = nullptr,
                                  const int32_t* starts = nullptr) {
        Frame_0010_10 request(antennas, 0, readType, password, match, starts, starts ? 4 : 0,
                              lengths, lengths ? 4 : 0);
        EXPECT_EQ(Status(request), kOk);
        auto frames = client_->UntilReadEnd();
        EXPECT_FALSE(frames.empty());
        if (!frames.empty()) {
            EXPECT_TRUE(frames.back().Upload());
            EXPECT_EQ(frames.back().Mid(), 0x01);
            EXPECT_EQ(frames.back().Data(), Bytes{0});  // finished by itself
            frames.pop_back();
        }
        for (auto& f : frames) {
            EXPECT_TRUE(f.Upload());
            EXPECT_TRUE(f.CrcOk());
        }
        return frames;
    }

    std::unique_ptr<Simulator> sim_;
    int port_ = -1;
    std::unique_ptr<RawClient> client_;
};

// --- queries and settings -----------------------------------------------------

TEST_F(SimTest, QueriesCarryThePart32Layouts) {
    Options o = Quiet();
    o.identity.model = "ZR-TEST";
    o.identity.serial = "SN42";
    Start(o);

    auto info = client_->Request(Frame_0001_00());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Type(), 1);
    EXPECT_EQ(info->Mid(), 0x00);
    EXPECT_FALSE(info->Upload());
    Bytes d = info->Data();
    ReaderInfo decoded{};
    ASSERT_TRUE(DecodeReaderInfo(d.data(), static_cast<int>(d.size()), &decoded));
    EXPECT_STREQ(decoded.version, "1.2.3");
    EXPECT_EQ(decoded.model, "ZR-TEST");
    EXPECT_LT(decoded.runTime, 5u);

    auto baseband = client_->Request(Frame_0001_01());
    ASSERT_TRUE(baseband);
    EXPECT_EQ(Hex(baseband->Data()), "00000307");
    auto mac = client_->Request(Frame_0001_06());
    ASSERT_TRUE(mac);
    EXPECT_EQ(Hex(mac->Data()), "025A52000001");
    auto serial = client_->Request(Frame_0101_33());
    ASSERT_TRUE(serial);
    EXPECT_EQ(serial->Type(), 5);
    Bytes serialData = serial->Data();
    EXPECT_EQ(std::string(serialData.begin(), serialData.end()), "SN42");
    auto power = client_->Request(Frame_0010_02());
    ASSERT_TRUE(power);
    EXPECT_EQ(Hex(power->Data()), "011E021E031E041E");
}

TEST_F(SimTest, ModelNameUpToTheFrameDataLimitReachesTheClient) {
    Options o = Quiet();
    o.identity.model = std::string(1014, 'M') + "cut";
    for (size_t i = 0; i < 1014; i += 50) o.identity.model[i] = static_cast<char>('A' + i % 26);
    Start(o);
    auto info = client_->Request(Frame_0001_00());
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->CrcOk());
    Bytes d = info->Data();
    EXPECT_EQ(d.size(), 1024u) << "a reply that fills the frame's data";
    ReaderInfo decoded{};
    ASSERT_TRUE(DecodeReaderInfo(d.data(), static_cast<int>(d.size()), &decoded));
    EXPECT_EQ(decoded.model, o.identity.model.substr(0, 1014));
}

TEST_F(SimTest, ClockIsSetAndRunsOn) {
    Start();
    EXPECT_EQ(Status(Frame_0001_10(1000000, 500000)), kOk);
    std::this_thread::sleep_for(milliseconds(50));
    auto clock = client_->Request(Frame_0001_11());
    ASSERT_TRUE(clock);
    Bytes d = clock->Data();
    uint32_t s = 0, us = 0;
    ASSERT_TRUE(DecodeClock(d.data(), static_cast<int>(d.size()), &s, &us));
    uint64_t micros = uint64_t{s} * 1000000 + us;
    EXPECT_GE(micros, 1000000ull * 1000000 + 550000);
    EXPECT_LT(micros, 1000000ull * 1000000 + 5500000);
    sim_->WithDevice([](DeviceState& dev) { EXPECT_EQ(dev.clockSeconds, 1000000u); });
}

TEST_F(SimTest, PowersAreSetWithinRangeOnConnectedAntennas) {
    Start();
    int32_t powers[24];
    std::fill(powers, powers + 24, -1);
    powers[0] = 20;
    powers[3] = 33;
    EXPECT_EQ(Status(Frame_0010_01(powers, 24)), kOk);
    auto power = client_->Request(Frame_0010_02());
    ASSERT_TRUE(power);
    EXPECT_EQ(Hex(power->Data()), "0114021E031E0421");

    powers[3] = 34;  // above 33
    EXPECT_EQ(Status(Frame_0010_01(powers, 24)), kOutOfRange);
    std::fill(powers, powers + 24, -1);
    powers[6] = 10;  // antenna 7 is not connected
    EXPECT_EQ(Status(Frame_0010_01(powers, 24)), kOutOfRange);
    sim_->WithDevice([](DeviceState& dev) {
        EXPECT_EQ(dev.power[0], 20);
        EXPECT_EQ(dev.power[3], 33);
        EXPECT_EQ(dev.power[6], 30);
    });
}

// --- inventories ----------------------------------------------------------------

TEST_F(SimTest, SingleInventoryReportsEveryVisibleTagOnceThenReadEnd) {
    Start();
    auto frames = SingleRead(0x1, 1);
    std::vector<std::string> seen;
    for (auto& f : frames) {
        EXPECT_EQ(f.Type(), 2);
        EXPECT_EQ(f.Mid(), 0x00);
        ZR_TAG tag = Decode(f);
        seen.push_back(tag.epc);
        EXPECT_EQ(tag.antenna, 1);
        EXPECT_STREQ(tag.pc, "3000");
        EXPECT_GT(tag.param1, 0);
        EXPECT_EQ(tag.timeLen, 23);
        EXPECT_EQ(tag.tidLen, 0);
        EXPECT_EQ(ParamIds(f), (std::vector<uint8_t>{0x01, 0x07}));
    }
    EXPECT_EQ(seen, DeviceEpcs());
}

TEST_F(SimTest, SingleInventoryVisitsEveryAntennaOfTheMaskInTurn) {
    Start();
    auto frames = SingleRead(0xF, 1);
    // Every tag is seen by antennas 1-4: four rounds, each in device order.
    std::vector<std::string> epcs = DeviceEpcs();
    ASSERT_EQ(frames.size(), 4 * epcs.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        ZR_TAG tag = Decode(frames[i]);
        EXPECT_EQ(tag.antenna, static_cast<int32_t>(1 + i / epcs.size())) << i;
        EXPECT_EQ(tag.epc, epcs[i % epcs.size()]) << i;
    }
}

TEST_F(SimTest, InventoryHonoursAntennasOfEachTag) {
    Start();
    sim_->WithDevice([](DeviceState& d) {
        for (size_t i = 0; i < d.tags.size(); ++i) d.tags[i].antennas = i < 5 ? 0x4 : 0x1;
    });
    auto frames = SingleRead(0x6, 1);  // antennas 2 and 3
    ASSERT_EQ(frames.size(), 5u);
    for (auto& f : frames) EXPECT_EQ(Decode(f).antenna, 3);
    // Antenna 7 is not connected: refused.
    Frame_0010_10 unconnected(0x40, 0, 1, nullptr, nullptr, nullptr, 0, nullptr, 0);
    EXPECT_EQ(Status(unconnected), kOutOfRange);
}

TEST_F(SimTest, ReadTypeDataInWordsWithTidAutoMode) {
    Start();
    Gen2Tag first;
    sim_->WithDevice([&](DeviceState& d) { first = d.tags[0]; });
    // Read type 8: TID (auto = whole), user (2 words from word 1), reserved (default 4 words).
    int32_t starts[4] = {-1, -1, 1, -1};
    int32_t lengths[4] = {-1, -1, 2, -1};
    auto frames = SingleRead(0x1, 8, nullptr, nullptr, lengths, starts);
    ASSERT_EQ(frames.size(), 20u);
    ZR_TAG tag = Decode(frames[0]);
    EXPECT_EQ(std::string(tag.tid), Hex(first.tid));
    EXPECT_EQ(std::string(tag.userData),
              Hex(Bytes(first.user.begin() + 2, first.user.begin() + 6)));
    EXPECT_EQ(std::string(tag.reservedData), Hex(first.reserved));
    EXPECT_EQ(ParamIds(frames[0]), (std::vector<uint8_t>{0x01, 0x03, 0x04, 0x05, 0x07}));

    // TID fixed length: 2 words.
    int32_t tidLength[4] = {-1, 2, -1, -1};
    frames = SingleRead(0x1, 2, nullptr, nullptr, tidLength);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(std::string(Decode(frames[0]).tid),
              Hex(Bytes(first.tid.begin(), first.tid.begin() + 4)));
}

TEST_F(SimTest, TimeStampFollowsTheDeviceClock) {
    Start();
    EXPECT_EQ(Status(Frame_0001_10(1700000000, 0)), kOk);
    auto frames = SingleRead(0x1, 1);
    ASSERT_FALSE(frames.empty());
    Bytes d = frames[0].Data();
    Bytes stamp(d.end() - 8, d.end());
    uint32_t seconds = (stamp[0] << 24) | (stamp[1] << 16) | (stamp[2] << 8) | stamp[3];
    EXPECT_GE(seconds, 1700000000u);
    EXPECT_LE(seconds, 1700000002u);
}

TEST_F(SimTest, ContinuousInventoryRunsUntilStopThenReadEnd) {
    Options o = Quiet();
    o.rate = 0;
    o.numberReports = true;
    Start(o);
    Frame_0010_10 start(0xF, 1, 1, nullptr, nullptr, nullptr, 0, nullptr, 0);
    EXPECT_EQ(Status(start), kOk);
    EXPECT_EQ(Status(start), kBusy);  // a second read while one runs
    std::this_thread::sleep_for(milliseconds(50));
    client_->Send(Frame_0010_FF());
    uint32_t expected = 0;
    bool stopReplied = false, ended = false;
    auto next = [&]() -> std::optional<Frame> {
        if (client_->Uploads().empty()) return client_->Next(3000);
        Frame f = client_->Uploads().front();
        client_->Uploads().pop_front();
        return f;
    };
    while (auto f = next()) {
        if (!f->Upload()) {
            EXPECT_EQ(f->Mid(), 0xFF);
            EXPECT_EQ(f->Data()[0], kOk);
            stopReplied = true;
            continue;
        }
        if (f->Mid() == 0x01) {
            EXPECT_EQ(f->Data(), Bytes{1});  // stopped by request
            ended = true;
            break;
        }
        ASSERT_EQ(f->Mid(), 0x00);
        ASSERT_TRUE(f->CrcOk());
        Bytes d = f->Data();
        size_t n = (d[0] << 8) | d[1];
        uint32_t seq =
            (d[2 + n - 4] << 24) | (d[2 + n - 3] << 16) | (d[2 + n - 2] << 8) | d[2 + n - 1];
        ASSERT_EQ(seq, expected);  // every report once and in order
        ++expected;
    }
    EXPECT_TRUE(stopReplied);
    EXPECT_TRUE(ended);
    EXPECT_GT(expected, 40u);  // more than two rounds
    auto after = client_->Next(200);
    EXPECT_FALSE(after.has_value());
}

TEST_F(SimTest, ContinuousInventoryKeepsItsRate) {
    Options o = Quiet();
    o.rate = 200;
    Start(o);
    Frame_0010_10 start(0x1, 1, 1, nullptr, nullptr, nullptr, 0, nullptr, 0);
    EXPECT_EQ(Status(start), kOk);
    std::this_thread::sleep_for(milliseconds(500));
    client_->Send(Frame_0010_FF());
    auto frames = client_->UntilReadEnd();
    size_t reports = 0;
    for (auto& f : frames) reports += f.Upload() && f.Mid() == 0x00;
    EXPECT_GE(reports, 60u);
    EXPECT_LE(reports, 160u);
}

TEST_F(SimTest, ReportsStreamOnlyToTheClientThatStartedThem) {
    Start();
    RawClient other(port_);
    ASSERT_TRUE(other.Connected());
    SingleRead(0x1, 1);
    EXPECT_FALSE(other.Next(200).has_value());
    auto info = other.Request(Frame_0001_00());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Mid(), 0x00);
}

TEST_F(SimTest, Iso6BInventoryReportsUidsAndUserData) {
    Start();
    Iso6BTag first;
    sim_->WithDevice([&](DeviceState& d) { first = d.tags6B[0]; });
    Frame_0010_40 request(0x1, 0, 3, nullptr, nullptr, 0, nullptr, 0);  // user 6 bytes from 0
    EXPECT_EQ(Status(request), kOk);
    auto frames = client_->UntilReadEnd();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].Mid(), 0x20);
    ZR_TAG tag = Decode(frames[0]);
    EXPECT_EQ(tag.tagType, 1);
    EXPECT_EQ(std::string(tag.tid), Hex(Bytes(first.uid, first.uid + 8)));
    EXPECT_EQ(std::string(tag.userData), Hex(Bytes(first.user.begin(), first.user.begin() + 6)));
    EXPECT_EQ(frames[2].Mid(), 0x01);
}

// --- match filter ---------------------------------------------------------------

TEST_F(SimTest, MatchFilterSelectsBitExactly) {
    Start();
    sim_->WithDevice([](DeviceState& d) {
        // EPCs differing from the first only in bit 15 and in bit 16.
        d.tags.resize(3);
        uint8_t epcs[3][3] = {{0xAB, 0xCD, 0x00}, {0xAB, 0xCC, 0x00}, {0xAB, 0xCD, 0x80}};
        for (int i = 0; i < 3; ++i) {
            for (int b = 0; b < 3; ++b) d.tags[i].epcBank[4 + b] = epcs[i][b];
            d.tags[i].user[0] = static_cast<uint8_t>(i);
        }
        d.tags[1].tid[3] = 0x31;
    });
    auto count = [&](const char* match) { return SingleRead(0x1, 1, nullptr, match).size(); };
    EXPECT_EQ(count("1,0,15,ABCC"), 3u);  // bit 15 not compared
    EXPECT_EQ(count("1,0,16,ABCD"), 2u);
    EXPECT_EQ(count("1,0,16,ABCC"), 1u);
    EXPECT_EQ(count("1,8,8,CD"), 2u);  // start counted from the first EPC bit
    EXPECT_EQ(count("1,0,17,ABCD00"), 1u);
    EXPECT_EQ(count("2,24,8,31"), 1u);  // TID bank, from the start of the bank
    EXPECT_EQ(count("3,0,8,01"), 1u);   // user bank
    EXPECT_EQ(count("3,0,7,00"), 2u);
    EXPECT_EQ(count("3,500,8,00"), 0u);  // past the end of the bank
}

// --- writes and locks -----------------------------------------------------------

TEST_F(SimTest, WriteEpcLandsWithItsPcWordAndReadsBack) {
    Start();
    Gen2Tag first;
    sim_->WithDevice([&](DeviceState& d) { first = d.tags[0]; });
    Bytes oldEpc = first.Epc();
    Bytes newEpc = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    Frame_0010_11 write(0x1, 1, newEpc.data(), 8, 1, oldEpc.data(), 12, 0, 0, nullptr, 0);
    EXPECT_EQ(Status(write), kOk);
    sim_->WithDevice([&](DeviceState& d) {
        EXPECT_EQ(Hex(d.tags[0].Epc()), "1122334455667788");
        EXPECT_EQ(d.tags[0].epcBank[2], 0x20);  // 4 words
        EXPECT_EQ(Hex(d.tags[1].Epc()).size(), 24u);
    });
    auto frames = SingleRead(0x1, 1, nullptr, "1,0,64,1122334455667788");
    ASSERT_EQ(frames.size(), 1u);
    ZR_TAG tag = Decode(frames[0]);
    EXPECT_STREQ(tag.epc, "1122334455667788");
    EXPECT_STREQ(tag.pc, "2000");
}

TEST_F(SimTest, WriteUserReadsBackAndChecksRange) {
    Start();
    Bytes data = {0xDE, 0xAD, 0xBE, 0xEF};
    Gen2Tag first;
    sim_->WithDevice([&](DeviceState& d) { first = d.tags[0]; });
    Bytes epc = first.Epc();
    Frame_0010_11 write(0x1, 3, data.data(), 4, 1, epc.data(), 12, 2, 0, nullptr, 0);
    EXPECT_EQ(Status(write), kOk);
    int32_t starts[4] = {-1, -1, 2, -1};
    int32_t lengths[4] = {-1, -1, 2, -1};
    auto frames = SingleRead(0x1, 3, nullptr, ("1,0,96," + Hex(epc)).c_str(), lengths, starts);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_STREQ(Decode(frames[0]).userData, "DEADBEEF");
    Frame_0010_11 tooFar(0x1, 3, data.data(), 4, 1, epc.data(), 12, 31, 0, nullptr, 0);
    EXPECT_EQ(Status(tooFar), kOutOfRange);
    Bytes nobody = {0, 0, 0, 0};
    Frame_0010_11 noTag(0x1, 3, data.data(), 4, 1, nobody.data(), 4, 0, 0, nullptr, 0);
    EXPECT_EQ(Status(noTag), kNoTag);
    Frame_0010_11 tid(0x1, 2, data.data(), 4, 1, epc.data(), 12, 0, 0, nullptr, 0);
    EXPECT_EQ(Status(tid), kLocked);  // TIDs are permanently locked
}

// An access password of the test's own on the first tag.
const uint8_t kAccess[4] = {0x12, 0x34, 0x56, 0x78};

TEST_F(SimTest, LockRefusesLaterWriteWithoutPassword) {
    Start();
    Gen2Tag first;
    sim_->WithDevice([&](DeviceState& d) {
        std::copy(kAccess, kAccess + 4, d.tags[0].reserved.begin() + 4);
        first = d.tags[0];
    });
    Bytes epc = first.Epc();
    const uint8_t* password = kAccess;
    uint8_t wrong[4] = {0, 0, 0, 0};
    Frame_0010_12 lockNoPassword(0x1, 3, 1, 1, epc.data(), 12, 0, nullptr);
    EXPECT_EQ(Status(lockNoPassword), kWrongPassword);
    Frame_0010_12 lock(0x1, 3, 1, 1, epc.data(), 12, 0, password);
    EXPECT_EQ(Status(lock), kOk);
    sim_->WithDevice([](DeviceState& d) { EXPECT_EQ(d.tags[0].lock[3], 1); });

    Bytes data = {1, 2};
    Frame_0010_11 plain(0x1, 3, data.data(), 2, 1, epc.data(), 12, 0, 0, nullptr, 0);
    EXPECT_EQ(Status(plain), kLocked);
    Frame_0010_11 badPassword(0x1, 3, data.data(), 2, 1, epc.data(), 12, 0, 0, wrong, 0);
    EXPECT_EQ(Status(badPassword), kWrongPassword);
    Frame_0010_11 withPassword(0x1, 3, data.data(), 2, 1, epc.data(), 12, 0, 0, password, 0);
    EXPECT_EQ(Status(withPassword), kOk);
    sim_->WithDevice([](DeviceState& d) { EXPECT_EQ(d.tags[0].user[0], 1); });

    Frame_0010_12 permanent(0x1, 3, 2, 1, epc.data(), 12, 0, password);
    EXPECT_EQ(Status(permanent), kOk);
    EXPECT_EQ(Status(withPassword), kLocked);
    Frame_0010_12 unlock(0x1, 3, 0, 1, epc.data(), 12, 0, password);
    EXPECT_EQ(Status(unlock), kLocked);
}

TEST_F(SimTest, GeneratedTagsLeaveTheFactoryWithZeroPasswords) {
    Start();
    Gen2Tag first;
    sim_->WithDevice([&](DeviceState& d) {
        for (const Gen2Tag& t : d.tags) EXPECT_EQ(Hex(t.reserved), "0000000000000000");
        first = d.tags[0];
    });
    // So a lock needs no password, and the zero one is right too.
    Bytes epc = first.Epc();
    const uint8_t zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(Status(Frame_0010_12(0x1, 3, 1, 1, epc.data(), 12, 0, nullptr)), kOk);
    EXPECT_EQ(Status(Frame_0010_12(0x1, 3, 0, 1, epc.data(), 12, 0, zero)), kOk);
    sim_->WithDevice([](DeviceState& d) { EXPECT_EQ(d.tags[0].lock[3], 0); });
}

TEST_F(SimTest, AccessPasswordGatesReadLockedReservedBank) {
    Start();
    Gen2Tag first;
    sim_->WithDevice([&](DeviceState& d) {
        std::copy(kAccess, kAccess + 4, d.tags[0].reserved.begin() + 4);
        first = d.tags[0];
    });
    Bytes epc = first.Epc();
    const uint8_t* password = kAccess;
    Frame_0010_12 readLock(0x1, 0, 3, 1, epc.data(), 12, 0, password);
    EXPECT_EQ(Status(readLock), kOk);
    std::string match = "1,0,96," + Hex(epc);
    auto frames = SingleRead(0x1, 4, nullptr, match.c_str());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Decode(frames[0]).reservedDataLen, 0);
    frames = SingleRead(0x1, 4, password, match.c_str());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(std::string(Decode(frames[0]).reservedData), Hex(first.reserved));
}

// --- keep-alive, malformed requests, received frames ------------------------------

TEST_F(SimTest, KeepAlivesAreSentAndTheirAnswersChecked) {
    Options o = Quiet();
    o.keepAliveSeconds = 1;
    Start(o);
    auto ka = client_->Next(2500);
    ASSERT_TRUE(ka);
    EXPECT_TRUE(ka->Upload());
    EXPECT_EQ(ka->Type(), 1);
    EXPECT_EQ(ka->Mid(), 0x12);
    Bytes d = ka->Data();
    ASSERT_EQ(d.size(), 4u);
    client_->Send(Frame_0001_12(d.data()));
    uint8_t wrong[4] = {9, 9, 9, 9};
    client_->Send(Frame_0001_12(wrong));
    auto deadline = std::chrono::steady_clock::now() + milliseconds(2000);
    while ((sim_->KeepAliveAnswers() < 1 || sim_->BadKeepAliveAnswers() < 1) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(sim_->KeepAliveAnswers(), 1);
    EXPECT_EQ(sim_->BadKeepAliveAnswers(), 1);
    EXPECT_FALSE(client_->Reply(300).has_value());  // answers get no reply
}

TEST_F(SimTest, MalformedRequestsNeverCrashAndAreRecorded) {
    Start();
    Bytes bad = RawClient::Raw(Frame_0001_00());
    bad.back() ^= 1;
    client_->SendBytes(bad);
    EXPECT_FALSE(client_->Reply(200).has_value());  // bad CRC: no reply

    // Garbage, a header claiming more than 1024 bytes, then a good query.
    Bytes noise = {0x00, 0x13, 0xAA, 0x01, 0x02, 0xFF, 0xFF};
    client_->SendBytes(noise);
    client_->Send(Frame_0001_06());
    auto mac = client_->Reply();
    ASSERT_TRUE(mac);
    EXPECT_EQ(mac->Mid(), 0x06);

    Bytes unknown = {0xAA, 0x07, 0x42, 0x00, 0x00, 0, 0};
    uint16_t crc = Crc16(unknown.data() + 1, 4);
    unknown[5] = static_cast<uint8_t>(crc >> 8);
    unknown[6] = static_cast<uint8_t>(crc);
    client_->SendBytes(unknown);
    auto reply = client_->Reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Type(), 7);
    EXPECT_EQ(reply->Mid(), 0x42);
    EXPECT_EQ(reply->Data()[0], kBadRequest);

    Bytes shortClock = {0xAA, 0x01, 0x10, 0x00, 0x02, 0x01, 0x02, 0, 0};
    crc = Crc16(shortClock.data() + 1, 6);
    shortClock[7] = static_cast<uint8_t>(crc >> 8);
    shortClock[8] = static_cast<uint8_t>(crc);
    client_->SendBytes(shortClock);
    reply = client_->Reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Data()[0], kBadRequest);

    Bytes shortRead = {0xAA, 0x02, 0x10, 0x00, 0x03, 0x01, 0x00, 0x0A, 0, 0};
    crc = Crc16(shortRead.data() + 1, 7);
    shortRead[8] = static_cast<uint8_t>(crc >> 8);
    shortRead[9] = static_cast<uint8_t>(crc);
    client_->SendBytes(shortRead);
    reply = client_->Reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Data()[0], kBadRequest);

    auto frames = sim_->ReceivedFrames();
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0], bad);
    EXPECT_EQ(frames[1], RawClient::Raw(Frame_0001_06()));
    EXPECT_EQ(frames[2], unknown);
    sim_->ClearReceivedFrames();
    EXPECT_TRUE(sim_->ReceivedFrames().empty());
}

TEST_F(SimTest, RandomRequestsWithGoodCrcsNeverCrash) {
    Start();
    uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint8_t>(state >> 56);
    };
    const uint8_t mids[] = {0x00, 0x01, 0x06, 0x10, 0x11, 0x12, 0x33, 0x02, 0x40, 0x11, 0xFF, 0x20};
    for (int i = 0; i < 2000; ++i) {
        Bytes f = {0xAA, static_cast<uint8_t>(1 + next() % 5), mids[next() % sizeof mids], 0, 0};
        size_t n = next() % 40;
        for (size_t k = 0; k < n; ++k) f.push_back(next() % 3 == 0 ? next() % 8 : next());
        f[3] = 0;
        f[4] = static_cast<uint8_t>(n);
        if (f[1] == 2 && f[2] == 0x10 && n >= 2) f[6] = 0;  // single inventories only
        uint16_t crc = Crc16(f.data() + 1, f.size() - 1);
        f.push_back(static_cast<uint8_t>(crc >> 8));
        f.push_back(static_cast<uint8_t>(crc));
        client_->SendBytes(f);
    }
    client_->Send(Frame_0010_FF());
    client_->Send(Frame_0101_33());
    bool serial = false;
    while (auto f = client_->Next(3000)) {
        if (!f->Upload() && f->Type() == 5 && f->Mid() == 0x33) {
            serial = true;
            break;
        }
    }
    EXPECT_TRUE(serial);
}

// --- faults -------------------------------------------------------------------------

TEST_F(SimTest, FaultDropRepliesAndSilent) {
    Start();
    Faults f;
    f.dropReplies = 1;
    sim_->SetFaults(f);
    client_->Send(Frame_0001_00());
    EXPECT_FALSE(client_->Reply(300).has_value());
    f = Faults();
    f.silent = true;
    sim_->SetFaults(f);
    client_->Send(Frame_0010_10(0x1, 0, 1, nullptr, nullptr, nullptr, 0, nullptr, 0));
    EXPECT_FALSE(client_->Next(300).has_value());
    sim_->SetFaults(Faults());
    EXPECT_TRUE(client_->Request(Frame_0001_00()).has_value());
}

TEST_F(SimTest, FaultCorruptCrcAndGarbage) {
    Start();
    Faults f;
    f.corruptCrc = 1;
    sim_->SetFaults(f);
    auto reply = client_->Request(Frame_0001_00());
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->CrcOk());
    f = Faults();
    f.garbage = 1;
    sim_->SetFaults(f);
    size_t before = client_->SkippedBytes();
    reply = client_->Request(Frame_0001_00());
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->CrcOk());
    EXPECT_GT(client_->SkippedBytes(), before);
}

Bytes WithCrc(Bytes frame) {
    uint16_t crc = Crc16(frame.data() + 1, frame.size() - 1);
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc));
    return frame;
}

// Which of the stray-header shapes `p` is ("" for none of them).
std::string StrayShape(const Bytes& p) {
    if (p == Bytes{0xAA}) return "lone AA";
    if (p == Bytes{0xAA, 0x00}) return "AA 00";
    if (p == Bytes{0xAA, 0xFF, 0xFF}) return "AA FF FF";
    if (p.size() == 5 && p[0] == 0xAA && p[1] == 0x12 && p[2] == 0x00) {
        size_t length = (size_t{p[3]} << 8) | p[4];
        return length >= 256 && length <= 1024 ? "report header with a long length" : "";
    }
    // A noise byte, then a whole short report whose CRC is wrong.
    if (p.size() >= 9 && p[0] != 0xAA && p[1] == 0xAA && p[2] == 0x12 && p[3] == 0x00 &&
        p[4] == 0x00 && p.size() == size_t{8} + p[5] && Crc16(p.data() + 2, p.size() - 2) != 0)
        return "frame with a wrong CRC";
    return "";
}

TEST_F(SimTest, FaultStrayHeadersLeadWithAnAaAndLeaveTheFrameWhole) {
    Start();
    Faults f;
    f.strayHeaders = 1;
    sim_->SetFaults(f);
    const Bytes reply = WithCrc({0xAA, 0x01, 0x06, 0x00, 0x06, 0x02, 0x5A, 0x52, 0x00, 0x00, 0x01});
    std::set<std::string> shapes;
    for (int i = 0; i < 60; ++i) {
        client_->Send(Frame_0001_06());
        Bytes raw = client_->RawUntil(reply);
        ASSERT_FALSE(raw.empty()) << "reply " << i << " did not come whole";
        Bytes stray(raw.begin(), raw.end() - static_cast<long>(reply.size()));
        std::string shape = StrayShape(stray);
        EXPECT_NE(shape, "") << "reply " << i << " behind " << Hex(stray);
        shapes.insert(shape);
    }
    EXPECT_EQ(shapes.size(), 5u) << "every shape of stray bytes comes up";

    // Reports get them too.
    client_->Send(Frame_0010_10(0x1, 0, 1, nullptr, nullptr, nullptr, 0, nullptr, 0));
    Bytes raw = client_->RawUntil(WithCrc({0xAA, 0x12, 0x01, 0x00, 0x01, 0x00}));
    ASSERT_FALSE(raw.empty()) << "no read-end notice";
    size_t headers = static_cast<size_t>(std::count(raw.begin(), raw.end(), 0xAA));
    EXPECT_GE(headers, 2 * (1 + 20 + 1)) << "a stray header in front of every frame";
}

TEST_F(SimTest, FaultDelayAndDropConnection) {
    Start();
    Faults f;
    f.delayMs = 150;
    sim_->SetFaults(f);
    auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(client_->Request(Frame_0001_00()).has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - begin, milliseconds(140));
    f = Faults();
    f.dropConnection = 1;
    sim_->SetFaults(f);
    ASSERT_TRUE(client_->Request(Frame_0001_00()).has_value());
    EXPECT_FALSE(client_->Next(1000).has_value());
    EXPECT_TRUE(client_->Closed());
    // The simulator still serves new connections.
    RawClient again(port_);
    sim_->SetFaults(Faults());
    EXPECT_TRUE(again.Request(Frame_0001_00()).has_value());
}

TEST_F(SimTest, FaultsAreDeterministicUnderTheSeed) {
    auto pattern = [](uint64_t seed) {
        Options o = Quiet();
        o.seed = seed;
        o.faults.dropReplies = 0.5;
        Simulator sim(o);
        RawClient client(sim.ListenTcp());
        std::string answered;
        for (int i = 0; i < 12; ++i) {
            client.Send(Frame_0001_06());
            answered += client.Reply(500) ? '1' : '0';
        }
        return answered;
    };
    std::string a = pattern(7);
    EXPECT_EQ(a, pattern(7));
    EXPECT_NE(a.find('0'), std::string::npos);
    EXPECT_NE(a.find('1'), std::string::npos);
}

// --- other transports, state, tag files -------------------------------------------------

TEST(SimLink, FragmentedRepliesThroughAnInProcessLink) {
    Options o = Quiet();
    o.faults.fragment = true;
    Simulator sim(o);
    std::mutex m;
    Bytes received;
    int pieces = 0;
    auto link = sim.Attach([&](const uint8_t* b, size_t n) {
        std::lock_guard<std::mutex> lock(m);
        received.insert(received.end(), b, b + n);
        ++pieces;
    });
    Bytes query = RawClient::Raw(Frame_0001_00());
    link->Input(query.data(), query.size());
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (received.size() >= 7 &&
                received.size() >= size_t((received[3] << 8 | received[4]) + 7))
                break;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    std::lock_guard<std::mutex> lock(m);
    ASSERT_GE(received.size(), 7u);
    EXPECT_EQ(received[2], 0x00);
    EXPECT_EQ(Crc16(received.data() + 1, received.size() - 1), 0);
    EXPECT_GT(pieces, 1);
}

TEST(SimLink, LinkMayOutliveTheSimulator) {
    auto sim = std::make_unique<Simulator>(Quiet());
    std::atomic<int> calls{0};
    auto link = sim->Attach([&](const uint8_t*, size_t) { ++calls; });
    Bytes query = RawClient::Raw(Frame_0001_00());
    link->Input(query.data(), query.size());
    sim.reset();
    link->Input(query.data(), query.size());
    link.reset();
    EXPECT_LE(calls.load(), 1);
}

TEST(SimPty, AnswersOverAPseudoTerminal) {
    Simulator sim(Quiet());
    std::string path = sim.OpenPty();
    ASSERT_FALSE(path.empty());
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    Bytes query = RawClient::Raw(Frame_0101_33());
    ASSERT_EQ(write(fd, query.data(), query.size()), static_cast<ssize_t>(query.size()));
    Bytes got;
    for (int i = 0; i < 100 && got.size() < 7 + 12; ++i) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            uint8_t b[256];
            ssize_t n = read(fd, b, sizeof b);
            if (n > 0) got.insert(got.end(), b, b + n);
        }
    }
    close(fd);
    ASSERT_EQ(got.size(), 19u);
    EXPECT_EQ(got[1], 0x05);
    EXPECT_EQ(std::string(got.begin() + 5, got.end() - 2), "ZRSIM0000001");
}

TEST(SimState, SeedDeterminesTagsAndTagFilesLoad) {
    auto epcs = [](uint64_t seed) {
        Options o = Quiet();
        o.seed = seed;
        Simulator sim(o);
        std::vector<std::string> out;
        sim.WithDevice([&](DeviceState& d) {
            EXPECT_EQ(d.tags.size(), 20u);
            EXPECT_EQ(d.tags6B.size(), 2u);
            for (auto& t : d.tags) out.push_back(Hex(t.Epc()));
        });
        return out;
    };
    EXPECT_EQ(epcs(3), epcs(3));
    EXPECT_NE(epcs(3), epcs(4));
    std::set<std::string> unique;
    for (auto& e : epcs(3)) unique.insert(e);
    EXPECT_EQ(unique.size(), 20u);

    std::string path = ::testing::TempDir() + "/sim_tags.txt";
    {
        std::ofstream f(path);
        f << "# two tags\n"
             "gen2 epc=300833B2DDD9014000000001 tid=E2801130 user=00112233 access=12345678 "
             "antennas=2,3 lock=0,1,2,1 readlock=1\n"
             "6b uid=E004000011112222 user=AABB antennas=1\n";
    }
    Options o = Quiet();
    o.tagFile = path;
    Simulator sim(o);
    sim.WithDevice([](DeviceState& d) {
        ASSERT_EQ(d.tags.size(), 1u);
        EXPECT_EQ(Hex(d.tags[0].Epc()), "300833B2DDD9014000000001");
        EXPECT_EQ(d.tags[0].antennas, 0x6u);
        EXPECT_EQ(d.tags[0].lock[3], 1);
        EXPECT_TRUE(d.tags[0].reservedReadLocked);
        EXPECT_EQ(Hex(d.tags[0].reserved), "0000000012345678");
        ASSERT_EQ(d.tags6B.size(), 1u);
        EXPECT_EQ(d.tags6B[0].uid[7], 0x22);
    });
    std::remove(path.c_str());
}

}  // namespace
}  // namespace zarn::sim::testing
