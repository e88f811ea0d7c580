// Site events instead of every read: per reader, which tags are in the
// field and where. A tag `arrive`s when first read, `depart`s when it has
// not been read for departAfterMs, and has `moved` when the zone (a named
// group of antennas, or the antenna itself) where it is read most strongly
// has been another one for movedHoldoffMs (so a tag between two zones does
// not flap). Pure: the caller gives the time, and calls Tick at least once
// a second for the departures.
//
// Bounded: at most maxTags are followed; a new tag past that evicts the one
// read longest ago (counted, without a depart event).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "gateway/EpcNames.h"

namespace zarn::gateway {

struct Zone {
    std::string name;
    uint32_t antennas = 0;  // mask: bit n-1 for antenna n
};

struct PresenceEvent {
    enum Kind { kArrive, kDepart, kMoved } kind = kArrive;
    std::string epc;
    std::string zone;      // "" when the reader has no zones: then `antenna`
    int antenna = 0;       // the antenna of the strongest recent read
    std::string fromZone;  // moved: where it was
    int fromAntenna = 0;
    int64_t firstSeenMs = 0, lastSeenMs = 0;
    uint64_t reads = 0;
    int peakRssi = 0;
    EpcNames names;  // of the first read
};
const char* PresenceKindName(PresenceEvent::Kind kind);

class Presence {
public:
    struct Options {
        int64_t departAfterMs = 10000;
        int64_t movedHoldoffMs = 2000;
        size_t maxTags = 10000;
        std::vector<Zone> zones;  // empty: each antenna is its own place
    };
    explicit Presence(Options options) : options_(std::move(options)) {}

    // A read; events it causes are appended to `out`. `names` (may be
    // null): the EPC's GS1 names, kept from a tag's first read for its events.
    void Read(const std::string& epc, int antenna, int rssi, int64_t nowMs,
              std::vector<PresenceEvent>& out, const EpcNames* names = nullptr);
    // Departures and moves due at `nowMs`.
    void Tick(int64_t nowMs, std::vector<PresenceEvent>& out);
    // The reader was away from `sinceMs` to `nowMs` (a reconnect): that time
    // does not count towards a departure, so a tag still there neither
    // departs nor arrives again.
    void Resume(int64_t sinceMs, int64_t nowMs);

    size_t Size() const { return tags_.size(); }
    uint64_t Evicted() const { return evicted_; }

private:
    // Where a tag was read: its zone's index, or the antenna (no zones).
    struct Place {
        int64_t lastMs = 0;
        int rssi = 0;  // the latest read's
        int antenna = 0;
    };
    struct Tag {
        std::string epc;
        EpcNames names;
        int64_t firstSeenMs = 0, lastSeenMs = 0;
        // lastSeenMs moved on by the time the reader was away: what the
        // departure is timed by.
        int64_t departClockMs = 0;
        uint64_t reads = 0;
        int peakRssi = 0;
        int place = -1;  // current
        int candidate = -1;
        int64_t candidateSinceMs = 0;
        std::map<int, Place> places;
    };
    using Order = std::list<Tag>;  // least recently read first

    int PlaceOf(int antenna) const;
    PresenceEvent EventOf(PresenceEvent::Kind kind, const Tag& t) const;
    void Settle(Tag& t, int64_t nowMs, std::vector<PresenceEvent>& out);

    Options options_;
    Order order_;
    std::unordered_map<std::string, Order::iterator> tags_;
    uint64_t evicted_ = 0;
};

// The `unique` report: each EPC at most once per interval, with its read
// count and peak RSSI in that interval.
struct UniqueRecord {
    std::string epc;
    uint64_t reads = 0;
    int peakRssi = 0;
    int antenna = 0;  // of the peak
    int64_t firstSeenMs = 0, lastSeenMs = 0;
    EpcNames names;  // of the interval's first read
};

class UniqueWindow {
public:
    void Read(const std::string& epc, int antenna, int rssi, int64_t nowMs,
              const EpcNames* names = nullptr);
    // What the interval gathered, in order of first read; starts the next.
    std::vector<UniqueRecord> Take();
    bool Empty() const { return records_.empty(); }

private:
    std::vector<UniqueRecord> records_;
    std::unordered_map<std::string, size_t> index_;
};

}  // namespace zarn::gateway
