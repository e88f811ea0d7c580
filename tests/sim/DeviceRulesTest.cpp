// The simulated reader's command rules on a device state of the test's own,
// without a server or a socket: which messages they answer, the management
// replies, the clock, powers, writes and locks (passwords, lock states, all
// or nothing), and whether an inventory may start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/Hex.h"
#include "protocol/Management.h"
#include "protocol/TagRequests.h"
#include "sim/DeviceRules.h"

namespace zarn::sim {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes DataOf(const BaseFrame& frame) {
    const uint8_t* d = nullptr;
    int n = frame.GetData(&d);
    return Bytes(d, d + n);
}

Bytes FromHex(const std::string& text) {
    Bytes out(text.size() / 2);
    HexToBytes(text.c_str(), out.data(), static_cast<int>(out.size()));
    return out;
}

std::string Hex(const Bytes& bytes) {
    return BytesToHex(bytes.data(), bytes.size());
}

const uint8_t kPassword[4] = {0x11, 0x22, 0x33, 0x44};
const uint8_t kZero[4] = {0, 0, 0, 0};

// Antennas 1-4 connected, power 30 everywhere, three tags:
//   0: antenna 1, access password 0
//   1: antenna 2, access password 11223344, user bank locked
//   2: antennas 1 and 2, access password 0, user bank locked (which a zero
//      password leaves open to writes)
DeviceState Device() {
    DeviceState d;
    d.connectedAntennas = 0xF;
    for (int& p : d.power) p = 30;
    d.tags = GenerateTags(7, 3, 0xF);
    d.tags[0].antennas = 0x1;
    d.tags[1].antennas = 0x2;
    d.tags[2].antennas = 0x3;
    for (Gen2Tag& t : d.tags) std::fill(t.reserved.begin() + 4, t.reserved.end(), 0);
    std::copy(kPassword, kPassword + 4, d.tags[1].reserved.begin() + 4);
    d.tags[1].lock[3] = 1;
    d.tags[2].lock[3] = 1;
    return d;
}

CommandResult Apply(DeviceState& d, const BaseFrame& request, uint32_t runSeconds = 0) {
    Bytes data = DataOf(request);
    return RunCommand(d, {static_cast<uint8_t>(request.GetType()), request.GetMid()}, data.data(),
                      data.size(), runSeconds);
}

CommandResult Apply(DeviceState& d, msg::Id id, const Bytes& data) {
    return RunCommand(d, id, data.data(), data.size(), 0);
}

// --- which messages --------------------------------------------------------------

TEST(DeviceRules, AnswerTheDeviceCommandsAndRefuseTheRest) {
    const msg::Id commands[] = {msg::QueryReaderInfo::kId, msg::QueryBaseband::kId,
                                msg::QueryMac::kId,        msg::SetClock::kId,
                                msg::QueryClock::kId,      msg::QuerySerialNumber::kId,
                                msg::SetPower::kId,        msg::QueryPower::kId,
                                msg::WriteTag::kId,        msg::LockTag::kId};
    for (msg::Id id : commands) EXPECT_TRUE(IsDeviceCommand(id)) << id.Key();
    // A connection's own requests, reports and strangers are no device commands.
    const msg::Id others[] = {msg::ReadEpc::kId,   msg::Read6B::kId,    msg::StopRead::kId,
                              msg::KeepAlive::kId, msg::EpcReport::kId, msg::Report6B::kId,
                              msg::Id{7, 0x42}};
    DeviceState d = Device();
    for (msg::Id id : others) {
        EXPECT_FALSE(IsDeviceCommand(id)) << id.Key();
        CommandResult r = Apply(d, id, {});
        EXPECT_EQ(r.reply, Bytes{kBadRequest}) << id.Key();
        EXPECT_FALSE(r.tagsChanged);
        EXPECT_FALSE(r.clockSet);
    }
}

// --- management ---------------------------------------------------------------------

TEST(DeviceRules, QueriesReplyWithTheIdentity) {
    DeviceState d = Device();
    d.identity.model = "ZR-RULES";
    d.identity.serial = "SN-1";
    ReaderInfo info{};
    Bytes reply = Apply(d, Frame_0001_00(), 42).reply;
    ASSERT_TRUE(DecodeReaderInfo(reply.data(), static_cast<int>(reply.size()), &info));
    EXPECT_STREQ(info.version, "1.2.3");
    EXPECT_EQ(info.model, "ZR-RULES");
    EXPECT_EQ(info.runTime, 42u);
    EXPECT_EQ(Hex(Apply(d, Frame_0001_01()).reply), "00000307");
    EXPECT_EQ(Hex(Apply(d, Frame_0001_06()).reply), "025A52000001");
    EXPECT_EQ(Apply(d, Frame_0101_33()).reply, Bytes({'S', 'N', '-', '1'}));
}

TEST(DeviceRules, ModelNameFillsUpToAWholeReply) {
    struct Case {
        size_t length, sent;
    } cases[] = {{0, 0}, {256, 256}, {257, 257}, {1014, 1014}, {1015, 1014}, {4000, 1014}};
    for (const Case& c : cases) {
        Identity identity;
        identity.model.assign(c.length, 'M');
        for (size_t i = 0; i < c.length; i += 97)
            identity.model[i] = static_cast<char>('a' + i % 26);
        Bytes reply = ReaderInfoReply(identity, 7);
        EXPECT_EQ(reply.size(), 10 + c.sent) << c.length;
        EXPECT_LE(reply.size(), kMaxFrameData) << c.length;
        ReaderInfo info{};
        ASSERT_TRUE(DecodeReaderInfo(reply.data(), static_cast<int>(reply.size()), &info))
            << c.length;
        EXPECT_EQ(info.model, identity.model.substr(0, c.sent)) << c.length;
        EXPECT_EQ(info.runTime, 7u) << c.length;
    }
}

TEST(DeviceRules, ClockIsSetOnlyFromAWholeValidTime) {
    struct Case {
        const char* label;
        Bytes data;
        Status status;
    } cases[] = {
        {"seconds and micros", FromHex("6553F1000007A11F"), kOk},
        {"micros of a whole second", FromHex("6553F100000F4240"), kOutOfRange},
        {"too short", FromHex("6553F100"), kBadRequest},
    };
    for (const Case& c : cases) {
        DeviceState d = Device();
        d.clockSeconds = 5;
        d.clockMicros = 6;
        CommandResult r = Apply(d, msg::SetClock::kId, c.data);
        EXPECT_EQ(r.reply, Bytes{c.status}) << c.label;
        EXPECT_EQ(r.clockSet, c.status == kOk) << c.label;
        if (c.status == kOk) {
            EXPECT_EQ(d.clockSeconds, 0x6553F100u) << c.label;
            EXPECT_EQ(d.clockMicros, 499999u) << c.label;
        } else {
            EXPECT_EQ(d.clockSeconds, 5u) << c.label;
            EXPECT_EQ(d.clockMicros, 6u) << c.label;
        }
        // The query answers the device clock as it stands.
        EXPECT_EQ(Apply(d, Frame_0001_11()).reply,
                  c.status == kOk ? FromHex("6553F1000007A11F") : FromHex("0000000500000006"))
            << c.label;
    }
}

TEST(DeviceRules, PowersAreSetAllOrNothingOnConnectedAntennasWithinRange) {
    struct Case {
        const char* label;
        const char* data;
        Status status;
        const char* after;  // the query's reply afterwards
    } cases[] = {
        {"two antennas",
         "0114"
         "0421",
         kOk, "0114021E031E0421"},
        {"the lowest and highest power",
         "0100"
         "0221",
         kOk,
         "0100022103"
         "1E041E"},
        {"nothing to set", "", kOk, "011E021E031E041E"},
        {"odd byte count",
         "0114"
         "04",
         kBadRequest, "011E021E031E041E"},
        {"antenna 0", "0014", kOutOfRange, "011E021E031E041E"},
        {"antenna not connected",
         "0114"
         "0514",
         kOutOfRange, "011E021E031E041E"},
        {"antenna past 24", "1914", kOutOfRange, "011E021E031E041E"},
        {"above the highest power", "0122", kOutOfRange, "011E021E031E041E"},
    };
    for (const Case& c : cases) {
        DeviceState d = Device();
        EXPECT_EQ(Apply(d, msg::SetPower::kId, FromHex(c.data)).reply, Bytes{c.status}) << c.label;
        EXPECT_EQ(Hex(Apply(d, Frame_0010_02()).reply), c.after) << c.label;
    }
}

// --- writes and locks ------------------------------------------------------------------

// The user bank's first two words of every tag, to see which took a write.
std::vector<std::string> UserHeads(const DeviceState& d) {
    std::vector<std::string> heads;
    for (const Gen2Tag& t : d.tags) heads.push_back(Hex(Bytes(t.user.begin(), t.user.begin() + 4)));
    return heads;
}

TEST(DeviceRules, WriteReachesEverySelectedTagOrNone) {
    const Bytes data = FromHex("DEADBEEF");
    const DeviceState fresh = Device();
    struct Case {
        const char* label;
        uint32_t antennas;
        int area;
        int matchTag;  // the EPC of this tag is the match; -1: no match
        const uint8_t* password;
        uint16_t startWord;
        Status status;
        std::vector<int> written;  // tags whose user bank starts with the data after
    } cases[] = {
        {"one tag by its EPC", 0x1, 3, 0, nullptr, 0, kOk, {0}},
        {"every tag the antenna sees, open or zero password", 0x1, 3, -1, nullptr, 0, kOk, {0, 2}},
        {"a locked bank without password", 0x2, 3, -1, nullptr, 0, kLocked, {}},
        {"a locked bank with its password", 0x2, 3, 1, kPassword, 0, kOk, {1}},
        {"a password one selected tag lacks", 0x3, 3, -1, kZero, 0, kWrongPassword, {}},
        {"the permanently locked TID", 0x1, 2, 0, nullptr, 0, kLocked, {}},
        {"past the end of the bank", 0x1, 3, 0, nullptr, 31, kOutOfRange, {}},
        {"antennas not connected", 0x30, 3, -1, nullptr, 0, kOutOfRange, {}},
    };
    for (const Case& c : cases) {
        DeviceState d = Device();
        Bytes match = c.matchTag >= 0 ? d.tags[static_cast<size_t>(c.matchTag)].Epc() : Bytes();
        Frame_0010_11 request(c.antennas, c.area, data.data(), static_cast<int>(data.size()), 1,
                              match.data(), static_cast<int>(match.size()), c.startWord, 0,
                              c.password, 0);
        CommandResult r = Apply(d, request);
        EXPECT_EQ(r.reply, Bytes{c.status}) << c.label;
        EXPECT_EQ(r.tagsChanged, c.status == kOk) << c.label;
        std::vector<std::string> expected = UserHeads(fresh);
        for (int t : c.written) expected[static_cast<size_t>(t)] = "DEADBEEF";
        EXPECT_EQ(UserHeads(d), expected) << c.label;
    }
}

TEST(DeviceRules, WriteRefusesMalformedRequests) {
    struct Case {
        const char* label;
        const char* data;
        Status status;
    } cases[] = {
        {"shorter than its fixed part", "0103000000", kBadRequest},
        {"odd byte count", "010300000001AB", kBadRequest},
        {"fewer data bytes than counted", "0103000000040102", kBadRequest},
        {"bank past user", "010400000002ABCD", kOutOfRange},
        {"password cut short", "010300000002ABCD021122", kBadRequest},
        {"option without its byte", "010300000002ABCD03", kBadRequest},
        {"unknown parameter", "010300000002ABCD0900", kBadRequest},
        {"match that claims more than it has", "010300000002ABCD01000901", kBadRequest},
        {"with the option byte", "010300000002ABCD0307", kOk},
    };
    for (const Case& c : cases) {
        DeviceState d = Device();
        EXPECT_EQ(Apply(d, msg::WriteTag::kId, FromHex(c.data)).reply, Bytes{c.status}) << c.label;
    }
}

TEST(DeviceRules, EpcWriteSetsThePcWordAndTheStoredCrc) {
    DeviceState d = Device();
    Bytes epc = d.tags[0].Epc();
    const Bytes fresh = FromHex("1122334455667788");
    Frame_0010_11 request(0x1, 1, fresh.data(), 8, 1, epc.data(), static_cast<int>(epc.size()), 0,
                          0, nullptr, 0);
    EXPECT_EQ(Apply(d, request).reply, Bytes{kOk});
    EXPECT_EQ(d.tags[0].Epc(), fresh);
    EXPECT_EQ(d.tags[0].epcBank[2], 0x20);  // 4 words
    uint16_t crc = Gen2Crc16(d.tags[0].epcBank.data() + 2, 2 + fresh.size());
    EXPECT_EQ(d.tags[0].epcBank[0], crc >> 8);
    EXPECT_EQ(d.tags[0].epcBank[1], crc & 0xFF);
    EXPECT_EQ(d.tags[2].Epc().size(), 12u) << "the other tag on antenna 1 was not selected";
}

TEST(DeviceRules, LockNeedsTheAccessPasswordAndHonoursPermanentLocks) {
    struct Case {
        const char* label;
        uint32_t antennas;
        int area, action;
        int matchTag;
        const uint8_t* password;
        int permanentArea;  // a lock state 2 set before (-1: none)
        Status status;
        uint8_t lockAfter;  // of `area` on the first selected tag
    } cases[] = {
        {"a zero password needs none", 0x1, 3, 1, 0, nullptr, -1, kOk, 1},
        {"a set password is needed", 0x2, 3, 0, 1, nullptr, -1, kWrongPassword, 1},
        {"and opens with it", 0x2, 3, 0, 1, kPassword, -1, kOk, 0},
        {"a wrong one refuses", 0x2, 3, 0, 1, kZero, -1, kWrongPassword, 1},
        {"permanent stays", 0x1, 3, 0, 0, nullptr, 3, kLocked, 2},
        {"permanent again", 0x1, 3, 2, 0, nullptr, 3, kOk, 2},
        {"read-lock only for reserved", 0x1, 3, 3, 0, nullptr, -1, kOutOfRange, 0},
        {"area past user", 0x1, 4, 1, 0, nullptr, -1, kOutOfRange, 0},
        {"action past read-lock", 0x1, 0, 4, 0, nullptr, -1, kOutOfRange, 0},
        {"no tag matches", 0x4, 3, 1, 0, nullptr, -1, kNoTag, 0},
    };
    for (const Case& c : cases) {
        DeviceState d = Device();
        Gen2Tag& first = d.tags[static_cast<size_t>(c.matchTag)];
        if (c.permanentArea >= 0) first.lock[c.permanentArea] = 2;
        Bytes epc = first.Epc();
        Frame_0010_12 request(c.antennas, c.area, c.action, 1, epc.data(),
                              static_cast<int>(epc.size()), 0, c.password);
        CommandResult r = Apply(d, request);
        EXPECT_EQ(r.reply, Bytes{c.status}) << c.label;
        EXPECT_EQ(r.tagsChanged, c.status == kOk) << c.label;
        if (c.area <= 3) {
            EXPECT_EQ(first.lock[c.area], c.lockAfter) << c.label;
        }
    }
}

TEST(DeviceRules, ReadLockOfTheReservedBankLocksItToo) {
    DeviceState d = Device();
    Bytes epc = d.tags[0].Epc();
    Frame_0010_12 readLock(0x1, 0, 3, 1, epc.data(), static_cast<int>(epc.size()), 0, nullptr);
    EXPECT_EQ(Apply(d, readLock).reply, Bytes{kOk});
    EXPECT_EQ(d.tags[0].lock[0], 1);
    EXPECT_TRUE(d.tags[0].reservedReadLocked);
    Frame_0010_12 unlock(0x1, 0, 0, 1, epc.data(), static_cast<int>(epc.size()), 0, nullptr);
    EXPECT_EQ(Apply(d, unlock).reply, Bytes{kOk});
    EXPECT_EQ(d.tags[0].lock[0], 0);
    EXPECT_FALSE(d.tags[0].reservedReadLocked);
}

TEST(DeviceRules, SelectionTakesConnectedRequestedAntennasAndTheMatch) {
    struct Case {
        const char* label;
        uint32_t antennas;
        const char* match;  // "AREA,START,BITS,HEX" as a read would send it; "" none
        Status status;
        std::vector<size_t> selected;
    } cases[] = {
        {"antenna 1", 0x1, "", kOk, {0, 2}},
        {"antennas 1 and 2", 0x3, "", kOk, {0, 1, 2}},
        {"antenna 3 sees none", 0x4, "", kNoTag, {}},
        {"antenna 5 is not connected", 0x10, "", kOutOfRange, {}},
        {"antenna 24 is not connected", 0x800000, "", kOutOfRange, {}},
        {"match on the tag index in the EPC", 0x3, "1,64,32,00000001", kOk, {1}},
        {"match no tag has", 0x3, "1,64,32,000000FF", kNoTag, {}},
    };
    for (const Case& c : cases) {
        DeviceState d = Device();
        Match match;
        MatchText text;
        if (ParseMatchText(c.match, &text)) {
            Bytes value = {text.area, static_cast<uint8_t>(text.startBit >> 8),
                           static_cast<uint8_t>(text.startBit), text.bitLength};
            value.insert(value.end(), text.data.begin(), text.data.end());
            ASSERT_TRUE(ParseMatch(value.data(), value.size(), &match)) << c.label;
        }
        std::vector<Gen2Tag*> selected;
        EXPECT_EQ(SelectTags(d, c.antennas, match, &selected), c.status) << c.label;
        std::vector<size_t> indices;
        for (Gen2Tag* t : selected) indices.push_back(static_cast<size_t>(t - d.tags.data()));
        EXPECT_EQ(indices, c.selected) << c.label;
    }
}

// --- inventories --------------------------------------------------------------------------

TEST(DeviceRules, InventoryStartsOnlyWellFormedIdleAndOnConnectedAntennas) {
    struct Case {
        const char* label;
        msg::Id id;
        const char* data;
        bool running;
        Status status;
    } cases[] = {
        {"single EPC", msg::ReadEpc::kId, "0100", false, kOk},
        {"continuous EPC with TID", msg::ReadEpc::kId, "0F01020006", false, kOk},
        {"antennas 9-24 only", msg::ReadEpc::kId, "00000A0001", false, kOutOfRange},
        {"single 6B with user data", msg::Read6B::kId, "010001010006", false, kOk},
        {"unknown read mode", msg::ReadEpc::kId, "0102", false, kBadRequest},
        {"parameter cut short", msg::ReadEpc::kId, "01000500", false, kBadRequest},
        {"no mode byte", msg::ReadEpc::kId, "01", false, kBadRequest},
        {"6B without its flag byte", msg::Read6B::kId, "0100", false, kBadRequest},
        {"antenna not connected", msg::ReadEpc::kId, "1000", false, kOutOfRange},
        {"while one runs", msg::ReadEpc::kId, "0100", true, kBusy},
        {"while one runs, on absent antennas", msg::ReadEpc::kId, "1000", true, kBusy},
        {"while one runs, malformed", msg::ReadEpc::kId, "0102", true, kBadRequest},
        {"not an inventory", msg::WriteTag::kId, "0100", false, kBadRequest},
    };
    for (const Case& c : cases) {
        DeviceState d = Device();
        Bytes data = FromHex(c.data);
        InventoryRequest request;
        EXPECT_EQ(AcceptInventory(d, c.id, data.data(), data.size(), c.running, &request), c.status)
            << c.label;
    }
}

}  // namespace
}  // namespace zarn::sim
