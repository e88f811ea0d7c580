// The JSON the gateway publishes: tag batches, statuses, statistics. Pure
// functions of their inputs, so the topic and payload reference in the
// README can be checked against them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "ZarnReaderAPI.h"
#include "gateway/EpcNames.h"

namespace zarn::gateway {

// One tag report as published.
struct TagRecord {
    uint64_t seq = 0;  // per reader, from 0 at each gateway start
    std::string epc, pc, tid, user, reserved;
    int antenna = 0;
    int rssi = 0;               // the report's RSSI byte, unconverted
    int64_t readerTimeMs = -1;  // the reader's time stamp; -1 when absent
    int64_t gatewayTimeMs = 0;  // when the gateway received the report
    EpcNames names;             // published when decoded
};

// Turns the library's reader time text "YYYY-MM-DD hh:mm:ss.mmm" (local
// time) into milliseconds since 1970 UTC; -1 when it is not that. The zone
// conversion is cached per hour, so a report costs a few digit reads.
class ReaderClock {
public:
    int64_t ToEpochMs(const char* text, int32_t length);

private:
    char hourKey_[14] = {};  // "YYYY-MM-DD hh"
    int64_t hourStartMs_ = 0;
};

// Copies what is published of a report.
TagRecord RecordOf(const ZR_TAG& tag, ReaderClock& clock, int64_t nowMs);

// <prefix>/<gateway>/<reader>/tags: {"gateway","reader","run","records":[...]}.
// `run` tells gateway starts apart (the sequence numbers restart with it).
std::string TagBatchJson(const std::string& gateway, const std::string& reader, int64_t run,
                         const std::vector<TagRecord>& records);

// Reader states as published on <prefix>/<gateway>/<reader>/status.
enum class ReaderState { kConnecting, kOnline, kReconnecting, kOffline };
const char* StateName(ReaderState s);

struct ReaderStatus {
    ReaderState state = ReaderState::kConnecting;
    std::string reason;  // why it is in this state, in words
    std::string serial, version, model;
    bool inventory = false;  // a continuous inventory runs
    int64_t sinceMs = 0;
};
std::string ReaderStatusJson(const std::string& gateway, const std::string& reader,
                             const std::string& connection, const ReaderStatus& s);

// <prefix>/<gateway>/status: {"gateway","state","reason","time","readers":[...]}.
std::string GatewayStatusJson(const std::string& gateway, bool online, const std::string& reason,
                              int64_t nowMs, const std::vector<std::string>& readers);

// Counters of one reader for <prefix>/<gateway>/stats.
struct ReaderCounters {
    std::string id;
    std::string state;
    uint64_t reportsIn = 0;           // tag reports from the library
    uint64_t duplicatesFiltered = 0;  // dropped by the duplicate filter
    uint64_t filtered = 0;            // dropped by the EPC and RSSI filters
    uint64_t recordsPublished = 0;    // acknowledged by the broker
    uint64_t recordsBuffered = 0;     // handed to the MQTT client, not yet acknowledged
    uint64_t recordsDropped = 0;      // lost: the offline buffer overflowed
    uint64_t messagesPublished = 0;
    uint64_t messagesDropped = 0;
    uint64_t reconnects = 0;
};
struct BrokerCounters {
    bool connected = false;
    uint64_t connectionsLost = 0;
    uint64_t messagesBuffered = 0;  // every message not yet acknowledged
};
// `final`: the counts at exit, after the last batches were acknowledged
// (or left in the outbox); the periodic ones are snapshots.
std::string StatsJson(const std::string& gateway, int64_t nowMs, int64_t uptimeMs,
                      const BrokerCounters& broker, const std::vector<ReaderCounters>& readers,
                      bool final = false);

// <prefix>/<gateway>/<reader>/events: {"type":"event","event":"arrive"|"depart"|"moved",
// "gateway","reader","epc","zone" (or "antenna"),"fromZone"/"fromAntenna" (moved),
// "firstSeen","lastSeen","reads","peakRssi","time"}.
struct PresenceEvent;
std::string PresenceEventJson(const std::string& gateway, const std::string& reader,
                              const PresenceEvent& event, int64_t nowMs);

// The unique report on the tags topic: {"type":"tags","mode":"unique","gateway","reader",
// "run","from","to","records":[{"epc","reads","peakRssi","antenna","firstSeen","lastSeen"}]}.
struct UniqueRecord;
std::string UniqueJson(const std::string& gateway, const std::string& reader, int64_t run,
                       int64_t fromMs, int64_t toMs, const std::vector<UniqueRecord>& records);

// <prefix>/<gateway>/heartbeat.
struct ReaderHeartbeat {
    std::string id, state;
    std::vector<std::pair<int, double>> readsPerSecond;  // antenna -> rate over the interval
    size_t tagsPresent = 0;                              // presence: tags in the field
    uint64_t tagsEvicted = 0;
};
std::string HeartbeatJson(const std::string& gateway, int64_t nowMs, int64_t uptimeMs,
                          bool brokerConnected, size_t outboxMessages,
                          const std::vector<ReaderHeartbeat>& readers);

// <prefix>/<gateway>/events, an overflow: {"type":"event","event":"overflow",
// "reader","run","messages","records","firstSeq","lastSeq","ranges":[[a,b]..],
// "cause","from","until","time"}.
struct Overflow;
std::string OverflowEventJson(const std::string& gateway, const Overflow& overflow, int64_t nowMs);

int64_t NowMs();                      // wall clock, ms since 1970 UTC
std::string IsoUtc(int64_t epochMs);  // "2024-05-01T10:30:00.123Z"

}  // namespace zarn::gateway
