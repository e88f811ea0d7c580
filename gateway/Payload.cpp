#include "gateway/Payload.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

#include "gateway/Outbox.h"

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

std::string Text(const char* field, int32_t length, size_t capacity) {
    if (length <= 0) return {};
    return std::string(field, std::min(static_cast<size_t>(length), strnlen(field, capacity)));
}

}  // namespace

time_t LocalMkTime(std::tm* tm) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    return std::mktime(tm);
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string IsoUtc(int64_t epochMs) {
    time_t seconds = static_cast<time_t>(epochMs / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(epochMs % 1000));
    return text;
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
        time_t start = LocalMkTime(&tm);
        if (start == static_cast<time_t>(-1)) return -1;
        std::memcpy(hourKey_, text, 13);
        hourStartMs_ = static_cast<int64_t>(start) * 1000;
    }
    return hourStartMs_ + (minute * 60 + second) * 1000 + millis;
}

TagRecord RecordOf(const ZR_TAG& tag, ReaderClock& clock, int64_t nowMs) {
    TagRecord r;
    r.epc = Text(tag.epc, tag.epcLen, sizeof tag.epc);
    r.pc = Text(tag.pc, tag.pcLen, sizeof tag.pc);
    r.tid = Text(tag.tid, tag.tidLen, sizeof tag.tid);
    r.user = Text(tag.userData, tag.userDataLen, sizeof tag.userData);
    r.reserved = Text(tag.reservedData, tag.reservedDataLen, sizeof tag.reservedData);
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
                      const BrokerCounters& broker, const std::vector<ReaderCounters>& readers) {
    Json rs = Json::object();
    for (const ReaderCounters& r : readers) {
        rs[r.id] = {{"state", r.state},
                    {"reportsIn", r.reportsIn},
                    {"duplicatesFiltered", r.duplicatesFiltered},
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

}  // namespace zarn::gateway
