// Inventory plans and their streaming on a device state of the test's own,
// without a server: which tag is reported on which antenna and in what
// order, where a single inventory ends and a continuous one goes on, the
// numbers and time stamps, and the hooks the fault injection uses.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "protocol/Crc16.h"
#include "protocol/Reports.h"
#include "sim/SimInternal.h"

namespace zarn::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using Visits = std::vector<std::pair<int, int>>;  // (tag index, antenna)

constexpr uint64_t kVersion = 5;
constexpr int64_t kNow = 1700000000ll * 1000000 + 250000;

// Antennas 1-4 connected; four EPC tags seen by antennas 1 / 2 / 1 and 3 /
// 1-4, and two 6B tags seen by antennas 2 / 1 and 2.
DeviceState Device() {
    DeviceState d;
    d.connectedAntennas = 0xF;
    d.tags = GenerateTags(3, 4, 0xF);
    const uint32_t antennas[] = {0x1, 0x2, 0x5, 0xF};
    for (size_t i = 0; i < d.tags.size(); ++i) d.tags[i].antennas = antennas[i];
    d.tags6B = Generate6BTags(3, 2, 0xF);
    d.tags6B[0].antennas = 0x2;
    d.tags6B[1].antennas = 0x3;
    return d;
}

InventoryRequest Request(uint32_t antennas, bool is6B = false) {
    InventoryRequest r;
    r.antennas = antennas;
    r.is6B = is6B;
    return r;
}

// The frames in `stream`, cut at their length fields.
std::vector<Bytes> Frames(const Bytes& stream) {
    std::vector<Bytes> frames;
    for (size_t at = 0; at + 7 <= stream.size();) {
        size_t size = ((size_t{stream[at + 3]} << 8) | stream[at + 4]) + 7;
        frames.emplace_back(stream.begin() + static_cast<long>(at),
                            stream.begin() + static_cast<long>(at + size));
        at += size;
    }
    return frames;
}

ZR_TAG Decode(const Bytes& frame) {
    ZR_TAG tag{};
    if (frame[2] == 0x20)
        Decode6BReport(frame.data(), static_cast<int>(frame.size()), "t", &tag);
    else
        DecodeEpcReport(frame.data(), static_cast<int>(frame.size()), "t", &tag);
    return tag;
}

// (tag index, antenna) of each report: generated EPCs end in the tag's
// index, generated 6B UIDs too.
Visits VisitsOf(const Bytes& stream) {
    Visits visits;
    for (const Bytes& f : Frames(stream)) {
        EXPECT_EQ(Crc16(f.data() + 1, f.size() - 1), 0) << "report with a bad CRC";
        EXPECT_EQ(f[1], 0x12) << "a report is type 2 with the upload bit";
        ZR_TAG tag = Decode(f);
        std::string id = tag.tagType == ZR_TAG_6B ? tag.tid : tag.epc;
        visits.emplace_back(std::stoi(id.substr(id.size() - 4), nullptr, 16), tag.antenna);
    }
    return visits;
}

TEST(InventoryPlan, ACycleVisitsEachRequestedConnectedAntennaInTurn) {
    struct Case {
        const char* label;
        uint32_t antennas;
        bool is6B;
        Visits expected;
    } cases[] = {
        {"antenna 1", 0x1, false, {{0, 1}, {2, 1}, {3, 1}}},
        {"antennas 1-4",
         0xF,
         false,
         {{0, 1}, {2, 1}, {3, 1}, {1, 2}, {3, 2}, {2, 3}, {3, 3}, {3, 4}}},
        {"antennas 2 and 3", 0x6, false, {{1, 2}, {3, 2}, {2, 3}, {3, 3}}},
        {"antennas 1-4 and 9 (not connected)",
         0x10F,
         false,
         {{0, 1}, {2, 1}, {3, 1}, {1, 2}, {3, 2}, {2, 3}, {3, 3}, {3, 4}}},
        {"antennas 5 and 6 (not connected)", 0x30, false, {}},
        {"6B on antennas 1-4", 0xF, true, {{1, 1}, {0, 2}, {1, 2}}},
    };
    for (const Case& c : cases) {
        InventoryStream stream;
        stream.Start(Request(c.antennas, c.is6B),
                     BuildPlan(Device(), Request(c.antennas, c.is6B), false), kVersion);
        EXPECT_EQ(stream.CycleLength(), c.expected.size()) << c.label;
        Bytes out;
        uint32_t sequence = 0;
        size_t n = stream.Produce(out, 100, true, kVersion, kNow, sequence, nullptr);
        EXPECT_EQ(n, c.expected.size()) << c.label;
        EXPECT_EQ(VisitsOf(out), c.expected) << c.label;
        EXPECT_EQ(sequence, 0u) << c.label << ": numbered only when asked";
    }
}

TEST(InventoryPlan, TheMatchLeavesOutTheTagsItDoesNotSelect) {
    DeviceState d = Device();
    InventoryRequest r = Request(0xF);
    // The last EPC byte holds the tag index: select tag 3 alone.
    std::vector<uint8_t> value = {1, 0, static_cast<uint8_t>(32 + 88), 8, 0x03};
    ASSERT_TRUE(ParseMatch(value.data(), value.size(), &r.match));
    InventoryStream stream;
    stream.Start(r, BuildPlan(d, r, false), kVersion);
    Bytes out;
    uint32_t sequence = 0;
    stream.Produce(out, 100, true, kVersion, kNow, sequence, nullptr);
    EXPECT_EQ(VisitsOf(out), (Visits{{3, 1}, {3, 2}, {3, 3}, {3, 4}}));
}

TEST(InventoryStream, ASingleInventoryEndsWithItsCycleAContinuousOneGoesOn) {
    InventoryStream stream;
    stream.Start(Request(0x3), BuildPlan(Device(), Request(0x3), false), kVersion);
    const Visits cycle = {{0, 1}, {2, 1}, {3, 1}, {1, 2}, {3, 2}};
    Bytes out;
    uint32_t sequence = 0;
    EXPECT_EQ(stream.Produce(out, 100, true, kVersion, kNow, sequence, nullptr), cycle.size());
    EXPECT_EQ(VisitsOf(out), cycle);

    // Continuous: on past the cycle's end, as many as asked for.
    out.clear();
    EXPECT_EQ(stream.Produce(out, 12, false, kVersion, kNow, sequence, nullptr), 12u);
    Visits expected;
    for (size_t i = 0; i < 12; ++i) expected.push_back(cycle[i % cycle.size()]);
    EXPECT_EQ(VisitsOf(out), expected);
    EXPECT_EQ(stream.Produced(), cycle.size() + 12);
}

TEST(InventoryStream, ReportsCarryTheirNumberAndTheDeviceTime) {
    InventoryStream stream;
    stream.Start(Request(0x1), BuildPlan(Device(), Request(0x1), true), kVersion);
    Bytes out;
    uint32_t sequence = 0x01020304;
    stream.Produce(out, 2, false, kVersion, kNow, sequence, nullptr);
    std::vector<Bytes> frames = Frames(out);
    ASSERT_EQ(frames.size(), 2u);
    for (size_t i = 0; i < frames.size(); ++i) {
        ZR_TAG tag = Decode(frames[i]);
        // The last four EPC bytes hold the number instead of the tag index.
        std::string epc = tag.epc;
        EXPECT_EQ(epc.substr(epc.size() - 8), i == 0 ? "01020304" : "01020305");
        // The time stamp: the last 8 data bytes, seconds then microseconds.
        Bytes stamp(frames[i].end() - 10, frames[i].end() - 2);
        EXPECT_EQ(stamp, (Bytes{0x65, 0x53, 0xF1, 0x00, 0x00, 0x03, 0xD0, 0x90}));
    }
}

TEST(InventoryStream, AChangedDeviceEndsTheCycleSoThePlanIsRebuilt) {
    InventoryStream stream;
    stream.Start(Request(0x3), BuildPlan(Device(), Request(0x3), false), kVersion);
    Bytes out;
    uint32_t sequence = 0;
    EXPECT_EQ(stream.Produce(out, 2, false, kVersion, kNow, sequence, nullptr), 2u);
    EXPECT_FALSE(stream.Stale(kVersion + 1)) << "mid-cycle: the plan stays";
    // The device changes: the cycle runs to its end, then stops for a new plan.
    EXPECT_EQ(stream.Produce(out, 100, false, kVersion + 1, kNow, sequence, nullptr), 3u);
    EXPECT_TRUE(stream.Stale(kVersion + 1));
    DeviceState changed = Device();
    changed.tags.resize(1);
    stream.Replan(BuildPlan(changed, Request(0x3), false), kVersion + 1);
    EXPECT_FALSE(stream.Stale(kVersion + 1));
    out.clear();
    EXPECT_EQ(stream.Produce(out, 3, false, kVersion + 1, kNow, sequence, nullptr), 3u);
    EXPECT_EQ(VisitsOf(out), (Visits{{0, 1}, {0, 1}, {0, 1}}));
}

// Writes three marker bytes in front of each frame and flips its last byte.
class MarkingSpoiler : public FrameSpoiler {
public:
    size_t Prefix(uint8_t* at) override {
        at[0] = 0x01;
        at[1] = 0x02;
        at[2] = 0x03;
        return 3;
    }
    void Damage(uint8_t* frame, size_t size) override {
        frame[size - 1] ^= 0xFF;
        ++damaged;
    }
    int damaged = 0;
};

TEST(InventoryStream, TheSpoilerWritesInFrontOfEachFrameAndMayDamageIt) {
    InventoryStream clean, spoilt;
    clean.Start(Request(0x1), BuildPlan(Device(), Request(0x1), false), kVersion);
    spoilt.Start(Request(0x1), BuildPlan(Device(), Request(0x1), false), kVersion);
    Bytes plain, marked;
    uint32_t s1 = 0, s2 = 0;
    MarkingSpoiler spoiler;
    clean.Produce(plain, 3, true, kVersion, kNow, s1, nullptr);
    spoilt.Produce(marked, 3, true, kVersion, kNow, s2, &spoiler);
    EXPECT_EQ(spoiler.damaged, 3);
    Bytes expected;
    for (Bytes f : Frames(plain)) {
        expected.insert(expected.end(), {0x01, 0x02, 0x03});
        f.back() ^= 0xFF;
        expected.insert(expected.end(), f.begin(), f.end());
    }
    EXPECT_EQ(marked, expected);
}

}  // namespace
}  // namespace zarn::sim
