// Presence and unique reports on a scripted timeline of reads: when a tag
// arrives, moves between zones (not before the hold-off), departs, survives
// a reconnect, and how the bound on followed tags evicts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/Presence.h"

namespace zarn::gateway {
namespace {

std::string Describe(const std::vector<PresenceEvent>& events) {
    std::string out;
    for (const PresenceEvent& e : events)
        out += std::string(PresenceKindName(e.kind)) + " " + e.epc + " " + e.zone + ";";
    return out;
}

Presence::Options Zones() {
    Presence::Options o;
    o.departAfterMs = 10000;
    o.movedHoldoffMs = 2000;
    o.zones = {{"in", 0x3}, {"out", 0xC}};
    return o;
}

TEST(GatewayPresence, ArriveMovedAfterTheHoldOffDepartWithTheirFields) {
    Presence p(Zones());
    std::vector<PresenceEvent> ev;
    struct Step {
        int64_t t;
        const char* epc;  // nullptr: a tick
        int antenna, rssi;
        const char* expect;
    };
    const Step steps[] = {
        {0, "A", 1, 50, "arrive A in;"},
        {500, "A", 2, 55, ""},
        {1000, "A", 3, 70, ""},  // stronger in "out": a candidate
        {2000, "A", 1, 50, ""},  // still weaker in "in"
        {2500, "A", 4, 72, ""},
        {3000, "A", 3, 71, "moved A out;"},  // "out" strongest for the hold-off
        {3500, "A", 1, 80, ""},              // a single stronger read does not move it back
        {4000, nullptr, 0, 0, ""},
        {5000, "A", 3, 70, ""},
        {6000, "B", 9, 70, ""},  // antenna 9 is in no zone: not followed
        {12000, nullptr, 0, 0, ""},
        {15000, nullptr, 0, 0, "depart A out;"},
        {16000, "A", 1, 40, "arrive A in;"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.t);
        ev.clear();
        if (s.epc)
            p.Read(s.epc, s.antenna, s.rssi, s.t, ev);
        else
            p.Tick(s.t, ev);
        EXPECT_EQ(Describe(ev), s.expect);
        if (!ev.empty() && ev[0].kind == PresenceEvent::kMoved) {
            EXPECT_EQ(ev[0].fromZone, "in");
            EXPECT_EQ(ev[0].reads, 6u);
            EXPECT_EQ(ev[0].peakRssi, 72);
            EXPECT_EQ(ev[0].firstSeenMs, 0);
        }
        if (!ev.empty() && ev[0].kind == PresenceEvent::kDepart) {
            EXPECT_EQ(ev[0].lastSeenMs, 5000);
            EXPECT_EQ(ev[0].reads, 8u);
            EXPECT_EQ(ev[0].peakRssi, 80);
        }
    }
}

TEST(GatewayPresence, WithoutZonesTheAntennaIsThePlace) {
    Presence::Options o;
    o.movedHoldoffMs = 0;
    Presence p(o);
    std::vector<PresenceEvent> ev;
    p.Read("A", 2, 50, 0, ev);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].zone, "");
    EXPECT_EQ(ev[0].antenna, 2);
    ev.clear();
    p.Read("A", 5, 60, 100, ev);
    ASSERT_EQ(Describe(ev), "moved A ;");
    EXPECT_EQ(ev[0].antenna, 5);
    EXPECT_EQ(ev[0].fromAntenna, 2);
}

TEST(GatewayPresence, AReconnectDoesNotDepartATagStillThere) {
    Presence p(Zones());
    std::vector<PresenceEvent> ev;
    p.Read("A", 1, 50, 0, ev);
    // The reader is away from 1 s to 30 s; then A is read again at once.
    p.Resume(1000, 30000);
    ev.clear();
    p.Tick(30100, ev);
    EXPECT_EQ(Describe(ev), "");
    p.Read("A", 1, 50, 30200, ev);
    EXPECT_EQ(Describe(ev), "") << "no new arrival";
    p.Tick(40300, ev);
    EXPECT_EQ(Describe(ev), "depart A in;");
}

TEST(GatewayPresence, PastMaxTagsTheLeastRecentlyReadIsEvicted) {
    Presence::Options o;
    o.maxTags = 2;
    Presence p(o);
    std::vector<PresenceEvent> ev;
    p.Read("A", 1, 50, 0, ev);
    p.Read("B", 1, 50, 10, ev);
    p.Read("A", 1, 50, 20, ev);  // B is now the oldest
    p.Read("C", 1, 50, 30, ev);
    EXPECT_EQ(p.Size(), 2u);
    EXPECT_EQ(p.Evicted(), 1u);
    ev.clear();
    p.Read("A", 1, 50, 40, ev);
    EXPECT_EQ(Describe(ev), "") << "A stayed";
    p.Read("B", 1, 50, 50, ev);
    EXPECT_EQ(Describe(ev), "arrive B ;") << "B was the one evicted";
}

TEST(GatewayUnique, OneRecordPerEpcPerIntervalWithCountAndPeak) {
    UniqueWindow w;
    w.Read("A", 1, 40, 0);
    w.Read("B", 2, 60, 5);
    w.Read("A", 3, 55, 10);
    w.Read("A", 1, 45, 20);
    std::vector<UniqueRecord> r = w.Take();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].epc, "A");
    EXPECT_EQ(r[0].reads, 3u);
    EXPECT_EQ(r[0].peakRssi, 55);
    EXPECT_EQ(r[0].antenna, 3);
    EXPECT_EQ(r[0].firstSeenMs, 0);
    EXPECT_EQ(r[0].lastSeenMs, 20);
    EXPECT_EQ(r[1].epc, "B");
    EXPECT_EQ(r[1].reads, 1u);
    EXPECT_TRUE(w.Empty());
    w.Read("A", 1, 10, 30);
    EXPECT_EQ(w.Take()[0].reads, 1u) << "a new interval starts from nothing";
}

}  // namespace
}  // namespace zarn::gateway
