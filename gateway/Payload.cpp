#include "gateway/Payload.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

#include "gateway/Outbox.h"
#include "gateway/Presence.h"
#include "kit/TagCopy.h"
#include "kit/Time.h"

namespace zarn::gateway {
namespace {

using Json = nlohmann::ordered_json;

bool Digits(const char* p, int n, int* out) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    *out = v;
    return true;
}

std::string Dump(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A decoded EPC's names: null where the EPC has no such form (not GS1, or
// a scheme without a URI), so a consumer finds the keys on every record.
void AddNames(Json& j, const EpcNames& names) {
    if (!names.decoded) return;
    j["uri"] = names.uri.empty() ? Json() : Json(names.uri);
    j["gs1"] = names.gs1.empty() ? Json() : Json(names.gs1);
}

}  // namespace

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string IsoUtc(int64_t epochMs) {
    return kit::FormatUtcMillis(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(epochMs)));
}

int64_t ReaderClock::ToEpochMs(const char* text, int32_t length) {
    // "YYYY-MM-DD hh:mm:ss.mmm"
    if (length < 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return -1;
    int minute, second, millis = 0;
    if (!Digits(text + 14, 2, &minute) || !Digits(text + 17, 2, &second) || minute > 59 ||
        second > 60)
        return -1;
    if (length >= 23 && text[19] == '.' && !Digits(text + 20, 3, &millis)) return -1;
    if (std::memcmp(hourKey_, text, 13) != 0) {
        int y, mo, d, h;
        if (!Digits(text, 4, &y) || !Digits(text + 5, 2, &mo) || !Digits(text + 8, 2, &d) ||
            !Digits(text + 11, 2, &h))
            return -1;
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_isdst = -1;
        time_t start = kit::LocalMkTime(&tm);
        if (start == static_cast<time_t>(-1)) return -1;
        std::memcpy(hourKey_, text, 13);
        hourStartMs_ = static_cast<int64_t>(start) * 1000;
    }
    return hourStartMs_ + (minute * 60 + second) * 1000 + millis;
}

TagRecord RecordOf(const ZR_TAG& tag, ReaderClock& clock, int64_t nowMs) {
    TagRecord r;
    r.epc = kit::BoundedText(tag.epc, tag.epcLen);
    r.pc = kit::BoundedText(tag.pc, tag.pcLen);
    r.tid = kit::BoundedText(tag.tid, tag.tidLen);
    r.user = kit::BoundedText(tag.userData, tag.userDataLen);
    r.reserved = kit::BoundedText(tag.reservedData, tag.reservedDataLen);
    r.antenna = tag.antenna;
    r.rssi = tag.param1;
    int32_t timeLen = std::min<int32_t>(tag.timeLen, static_cast<int32_t>(sizeof tag.time));
    r.readerTimeMs = clock.ToEpochMs(tag.time, timeLen);
    r.gatewayTimeMs = nowMs;
    return r;
}

std::string TagBatchJson(const std::string& gateway, const std::string& reader, int64_t run,
                         const std::vector<TagRecord>& records) {
    Json records_ = Json::array();
    for (const TagRecord& r : records) {
        Json j = {{"seq", r.seq}, {"epc", r.epc}, {"pc", r.pc}};
        if (!r.tid.empty()) j["tid"] = r.tid;
        if (!r.user.empty()) j["user"] = r.user;
        if (!r.reserved.empty()) j["reserved"] = r.reserved;
        j["antenna"] = r.antenna;
        j["rssi"] = r.rssi;
        if (r.readerTimeMs >= 0) j["readerTimeMs"] = r.readerTimeMs;
        j["gatewayTimeMs"] = r.gatewayTimeMs;
        AddNames(j, r.names);
        records_.push_back(std::move(j));
    }
    Json batch = {{"type", "tags"}, {"gateway", gateway}, {"reader", reader}, {"run", run}};
    batch["records"] = std::move(records_);
    return Dump(batch);
}

const char* StateName(ReaderState s) {
    switch (s) {
        case ReaderState::kConnecting: return "connecting";
        case ReaderState::kOnline: return "online";
        case ReaderState::kReconnecting: return "reconnecting";
        case ReaderState::kOffline: return "offline";
    }
    return "?";
}

std::string ReaderStatusJson(const std::string& gateway, const std::string& reader,
                             const std::string& connection, const ReaderStatus& s) {
    Json j = {{"type", "status"},         {"gateway", gateway},          {"reader", reader},
              {"connection", connection}, {"state", StateName(s.state)}, {"reason", s.reason},
              {"inventory", s.inventory}};
    if (!s.serial.empty()) j["serial"] = s.serial;
    if (!s.version.empty()) j["version"] = s.version;
    if (!s.model.empty()) j["model"] = s.model;
    j["time"] = IsoUtc(s.sinceMs);
    return Dump(j);
}

std::string GatewayStatusJson(const std::string& gateway, bool online, const std::string& reason,
                              int64_t nowMs, const std::vector<std::string>& readers) {
    Json j = {{"type", "status"}, {"gateway", gateway},    {"state", online ? "online" : "offline"},
              {"reason", reason}, {"time", IsoUtc(nowMs)}, {"readers", readers}};
    return Dump(j);
}

std::string StatsJson(const std::string& gateway, int64_t nowMs, int64_t uptimeMs,
                      const BrokerCounters& broker, const std::vector<ReaderCounters>& readers,
                      bool final) {
    Json rs = Json::object();
    for (const ReaderCounters& r : readers) {
        rs[r.id] = {{"state", r.state},
                    {"reportsIn", r.reportsIn},
                    {"duplicatesFiltered", r.duplicatesFiltered},
                    {"filtered", r.filtered},
                    {"recordsPublished", r.recordsPublished},
                    {"recordsBuffered", r.recordsBuffered},
                    {"recordsDropped", r.recordsDropped},
                    {"messagesPublished", r.messagesPublished},
                    {"messagesDropped", r.messagesDropped},
                    {"reconnects", r.reconnects}};
    }
    Json j = {{"type", "stats"},
              {"gateway", gateway},
              {"time", IsoUtc(nowMs)},
              {"uptimeMs", uptimeMs},
              {"final", final},
              {"broker",
               {{"connected", broker.connected},
                {"connectionsLost", broker.connectionsLost},
                {"messagesBuffered", broker.messagesBuffered}}}};
    j["readers"] = std::move(rs);
    return Dump(j);
}

std::string OverflowEventJson(const std::string& gateway, const Overflow& o, int64_t nowMs) {
    Json ranges = Json::array();
    for (auto& [from, to] : o.ranges) ranges.push_back(Json::array({from, to}));
    Json j = {{"type", "event"}, {"event", "overflow"}, {"gateway", gateway}};
    if (!o.stream.empty()) j["reader"] = o.stream;
    j["run"] = o.run;
    j["messages"] = o.messages;
    j["records"] = o.records;
    if (!o.ranges.empty()) {
        j["firstSeq"] = o.ranges.front().first;
        j["lastSeq"] = o.ranges.back().second;
    }
    j["ranges"] = std::move(ranges);
    j["cause"] = o.cause;
    j["from"] = IsoUtc(o.firstDropMs);
    j["until"] = IsoUtc(o.lastDropMs);
    j["time"] = IsoUtc(nowMs);
    return Dump(j);
}

std::string PresenceEventJson(const std::string& gateway, const std::string& reader,
                              const PresenceEvent& e, int64_t nowMs) {
    Json j = {{"type", "event"},
              {"event", PresenceKindName(e.kind)},
              {"gateway", gateway},
              {"reader", reader},
              {"epc", e.epc}};
    if (!e.zone.empty()) {
        j["zone"] = e.zone;
        if (e.kind == PresenceEvent::kMoved) j["fromZone"] = e.fromZone;
    } else {
        j["antenna"] = e.antenna;
        if (e.kind == PresenceEvent::kMoved) j["fromAntenna"] = e.fromAntenna;
    }
    j["firstSeen"] = IsoUtc(e.firstSeenMs);
    j["lastSeen"] = IsoUtc(e.lastSeenMs);
    j["reads"] = e.reads;
    j["peakRssi"] = e.peakRssi;
    AddNames(j, e.names);
    j["time"] = IsoUtc(nowMs);
    return Dump(j);
}

std::string UniqueJson(const std::string& gateway, const std::string& reader, int64_t run,
                       int64_t fromMs, int64_t toMs, const std::vector<UniqueRecord>& records) {
    Json list = Json::array();
    for (const UniqueRecord& r : records) {
        list.push_back({{"epc", r.epc},
                        {"reads", r.reads},
                        {"peakRssi", r.peakRssi},
                        {"antenna", r.antenna},
                        {"firstSeen", IsoUtc(r.firstSeenMs)},
                        {"lastSeen", IsoUtc(r.lastSeenMs)}});
        AddNames(list.back(), r.names);
    }
    Json j = {{"type", "tags"},     {"mode", "unique"},
              {"gateway", gateway}, {"reader", reader},
              {"run", run},         {"from", IsoUtc(fromMs)},
              {"to", IsoUtc(toMs)}, {"records", std::move(list)}};
    return Dump(j);
}

std::string HeartbeatJson(const std::string& gateway, int64_t nowMs, int64_t uptimeMs,
                          bool brokerConnected, size_t outboxMessages,
                          const std::vector<ReaderHeartbeat>& readers) {
    Json rs = Json::object();
    for (const ReaderHeartbeat& r : readers) {
        Json rates = Json::object();
        for (auto [antenna, rate] : r.readsPerSecond)
            rates[std::to_string(antenna)] = std::round(rate * 10) / 10;
        rs[r.id] = {{"state", r.state}, {"readsPerSecond", std::move(rates)}};
        if (r.tagsPresent || r.tagsEvicted) {
            rs[r.id]["tagsPresent"] = r.tagsPresent;
            rs[r.id]["tagsEvicted"] = r.tagsEvicted;
        }
    }
    Json j = {{"type", "heartbeat"},
              {"gateway", gateway},
              {"time", IsoUtc(nowMs)},
              {"uptimeMs", uptimeMs},
              {"broker", {{"connected", brokerConnected}, {"outboxMessages", outboxMessages}}},
              {"readers", std::move(rs)}};
    return Dump(j);
}

}  // namespace zarn::gateway
