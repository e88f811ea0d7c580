#include "gateway/Presence.h"

namespace zarn::gateway {

const char* PresenceKindName(PresenceEvent::Kind kind) {
    switch (kind) {
        case PresenceEvent::kArrive: return "arrive";
        case PresenceEvent::kDepart: return "depart";
        case PresenceEvent::kMoved: return "moved";
    }
    return "?";
}

int Presence::PlaceOf(int antenna) const {
    if (options_.zones.empty()) return antenna;
    for (size_t i = 0; i < options_.zones.size(); ++i)
        if (antenna >= 1 && antenna <= 32 && (options_.zones[i].antennas & (1u << (antenna - 1))))
            return static_cast<int>(i);
    return -1;
}

PresenceEvent Presence::EventOf(PresenceEvent::Kind kind, const Tag& t) const {
    PresenceEvent e;
    e.kind = kind;
    e.epc = t.epc;
    e.names = t.names;
    e.firstSeenMs = t.firstSeenMs;
    e.lastSeenMs = t.lastSeenMs;
    e.reads = t.reads;
    e.peakRssi = t.peakRssi;
    if (t.place >= 0) {
        auto it = t.places.find(t.place);
        if (!options_.zones.empty()) e.zone = options_.zones[static_cast<size_t>(t.place)].name;
        e.antenna = it != t.places.end() ? it->second.antenna : t.place;
    }
    return e;
}

void Presence::Read(const std::string& epc, int antenna, int rssi, int64_t nowMs,
                    std::vector<PresenceEvent>& out, const EpcNames* names) {
    int place = PlaceOf(antenna);
    if (place < 0) return;  // an antenna in no zone
    auto found = tags_.find(epc);
    bool arrived = found == tags_.end();
    if (arrived) {
        if (tags_.size() >= options_.maxTags && !order_.empty()) {
            tags_.erase(order_.front().epc);
            order_.pop_front();
            ++evicted_;
        }
        order_.push_back(Tag{});
        order_.back().epc = epc;
        order_.back().firstSeenMs = nowMs;
        order_.back().peakRssi = rssi;
        if (names) order_.back().names = *names;
        found = tags_.emplace(epc, std::prev(order_.end())).first;
    } else {
        order_.splice(order_.end(), order_, found->second);  // now the most recent
    }
    Tag& t = *found->second;
    t.lastSeenMs = nowMs;
    t.departClockMs = nowMs;
    ++t.reads;
    if (rssi > t.peakRssi) t.peakRssi = rssi;
    Place& p = t.places[place];
    p.lastMs = nowMs;
    p.rssi = rssi;
    p.antenna = antenna;
    if (arrived) {
        t.place = place;
        out.push_back(EventOf(PresenceEvent::kArrive, t));
        return;
    }
    Settle(t, nowMs, out);
}

void Presence::Settle(Tag& t, int64_t nowMs, std::vector<PresenceEvent>& out) {
    // The strongest place among those read within the hold-off.
    int strongest = -1;
    int best = 0;
    for (auto it = t.places.begin(); it != t.places.end();) {
        if (nowMs - it->second.lastMs > options_.movedHoldoffMs && it->first != t.place) {
            it = t.places.erase(it);
            continue;
        }
        if (nowMs - it->second.lastMs <= options_.movedHoldoffMs &&
            (strongest < 0 || it->second.rssi > best)) {
            strongest = it->first;
            best = it->second.rssi;
        }
        ++it;
    }
    if (strongest < 0 || strongest == t.place) {
        t.candidate = -1;
        return;
    }
    if (t.candidate != strongest) {
        t.candidate = strongest;
        t.candidateSinceMs = nowMs;
    }
    if (nowMs - t.candidateSinceMs < options_.movedHoldoffMs) return;
    PresenceEvent before = EventOf(PresenceEvent::kMoved, t);
    t.places.erase(t.place);
    t.place = strongest;
    t.candidate = -1;
    PresenceEvent e = EventOf(PresenceEvent::kMoved, t);
    e.fromZone = before.zone;
    e.fromAntenna = before.antenna;
    out.push_back(std::move(e));
}

void Presence::Tick(int64_t nowMs, std::vector<PresenceEvent>& out) {
    // Least recently read first: the departures are a prefix.
    while (!order_.empty() && nowMs - order_.front().departClockMs >= options_.departAfterMs) {
        out.push_back(EventOf(PresenceEvent::kDepart, order_.front()));
        tags_.erase(order_.front().epc);
        order_.pop_front();
    }
    for (Tag& t : order_)
        if (t.candidate >= 0 || t.places.size() > 1) Settle(t, nowMs, out);
}

void Presence::Resume(int64_t sinceMs, int64_t nowMs) {
    int64_t away = nowMs - sinceMs;
    if (away <= 0) return;
    for (Tag& t : order_) {
        t.departClockMs = std::min(nowMs, t.departClockMs + away);
        for (auto& [k, p] : t.places) p.lastMs = std::min(nowMs, p.lastMs + away);
        if (t.candidate >= 0) t.candidateSinceMs = std::min(nowMs, t.candidateSinceMs + away);
    }
}

void UniqueWindow::Read(const std::string& epc, int antenna, int rssi, int64_t nowMs,
                        const EpcNames* names) {
    auto [it, added] = index_.try_emplace(epc, records_.size());
    if (added) {
        UniqueRecord r;
        r.epc = epc;
        if (names) r.names = *names;
        r.peakRssi = rssi;
        r.antenna = antenna;
        r.firstSeenMs = nowMs;
        records_.push_back(std::move(r));
    }
    UniqueRecord& r = records_[it->second];
    ++r.reads;
    r.lastSeenMs = nowMs;
    if (rssi > r.peakRssi) {
        r.peakRssi = rssi;
        r.antenna = antenna;
    }
}

std::vector<UniqueRecord> UniqueWindow::Take() {
    std::vector<UniqueRecord> out;
    out.swap(records_);
    index_.clear();
    return out;
}

}  // namespace zarn::gateway
