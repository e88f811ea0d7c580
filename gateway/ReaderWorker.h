// One reader behind the gateway: its supervisor thread opens the connection,
// configures the reader and keeps a continuous inventory running; when the
// link ends, a request fails or the reader goes quiet it reconnects with
// back-off and jitter. Tag reports arrive on the library's callback thread,
// pass the optional duplicate filter and are batched; the gateway's flusher
// publishes the batches (one thread, so a reader's messages leave in order).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZarnReaderAPI.h"
#include "gateway/Backoff.h"
#include "gateway/Commands.h"
#include "gateway/Config.h"
#include "gateway/Dedup.h"
#include "gateway/Flusher.h"
#include "gateway/Outbox.h"
#include "gateway/Payload.h"
#include "gateway/Presence.h"
#include "gateway/TagFilter.h"
#include "gateway/Validate.h"

namespace zarn::gateway {

struct Topics {
    std::string tags, status, cmd, response, events;
};
Topics TopicsFor(const Config& config, const std::string& readerId);

class ReaderWorker {
public:
    ReaderWorker(const ReaderConfig& reader, const Config& config, Outbox& outbox, Flusher& flusher,
                 int64_t run);
    ~ReaderWorker();
    ReaderWorker(const ReaderWorker&) = delete;
    ReaderWorker& operator=(const ReaderWorker&) = delete;

    void Start();
    // Stops the inventory and closes the connection (no report comes after
    // it); joins the supervisor.
    void StopReading();
    // Publishes the offline status (after the last batch has been flushed).
    void MarkOffline(const std::string& reason);

    // From the flusher's thread: publishes the batch (when it holds at
    // least batch_records, or always unless `onlyFull`); returns whether
    // records remain.
    bool Flush(bool onlyFull);

    // From the library's callback thread.
    void OnTag(const ZR_TAG& tag);
    // From the broker link's thread: queued for the supervisor.
    void PostCommand(const std::string& payload);
    // After the broker link (re)connects: the retained status again (a
    // broker restarted without persistence has forgotten it).
    void RepublishStatus();

    // From the gateway's main loop, a few times a second: the unique
    // summaries and the departures that are due (`last`: after the reader
    // stopped, the open unique interval too).
    void TickReports(int64_t nowMs, bool last = false);
    // Reads per antenna since the last call, for the heartbeat.
    ReaderHeartbeat Heartbeat(double seconds);

    const std::string& Id() const { return reader_.id; }
    const std::string& Connection() const { return reader_.connection; }
    const Topics& TopicNames() const { return topics_; }
    ReaderCounters Counters();

private:
    void Supervise();
    bool OpenAndConfigure(std::string& why);
    bool StartInventory(std::string& why);
    void Drop(const std::string& why);
    void SetStatus(ReaderState state, const std::string& reason);
    void HandleCommands();
    void RunCommand(const std::string& payload);
    void Respond(const std::string& payload);
    void SendOwn(const std::string& topic, std::string payload, bool retained, int qos);
    bool Stopping() const { return stopping_.load(); }
    // Waits until `deadline`, answering commands meanwhile; false when stopping.
    bool Idle(std::chrono::steady_clock::time_point deadline);

    ReaderConfig reader_;
    const Config& config_;
    Outbox& outbox_;
    Flusher& flusher_;
    int64_t run_;
    Topics topics_;
    DeliveryCounters delivery_;

    std::thread supervisor_;
    std::atomic<bool> stopping_{false};

    // Supervisor state (its own thread, except where atomic).
    bool open_ = false;
    bool wantInventory_ = true;
    std::atomic<bool> inventory_{false};
    Backoff backoff_;
    std::atomic<uint64_t> readEnds_{0};
    uint64_t readEndsSeen_ = 0;

    // Commands from the broker, and the wake-up of the supervisor.
    std::mutex commandMutex_;
    std::condition_variable wake_;
    std::deque<std::string> commands_;

    // Status, published retained; the mutex keeps publications in order.
    std::mutex statusMutex_;
    ReaderStatus status_;

    // Batching: the callback thread appends, the flusher takes.
    std::mutex batchMutex_;
    std::vector<TagRecord> batch_;
    std::vector<TagRecord> sending_;  // flusher thread only
    uint64_t nextSeq_ = 0;
    ReaderClock clock_;           // callback thread only
    DuplicateFilter duplicates_;  // callback thread only
    std::atomic<uint64_t> reportsIn_{0};
    std::atomic<uint64_t> duplicatesFiltered_{0};
    std::atomic<uint64_t> reconnects_{0};

    // Filters, unique and presence reports (callback thread and TickReports).
    const bool names_;  // reports are decoded (to publish the names, or to filter by them)
    void PublishEvents(std::vector<PresenceEvent>& events, int64_t nowMs);
    std::mutex reportMutex_;
    UniqueWindow unique_;
    int64_t uniqueFromMs_ = 0;
    Presence presence_;
    std::atomic<int64_t> awaySinceMs_{0};  // when the link was lost (0: up)
    std::atomic<uint64_t> filtered_{0};
    std::array<std::atomic<uint64_t>, kMaxAntenna + 1> antennaReads_{};
    std::array<uint64_t, kMaxAntenna + 1> antennaReadsSeen_{};  // Heartbeat's caller only
};

// The library's tag callback has no user pointer: it finds the worker by
// the connection string. Register every worker before any connection opens.
void RegisterWorker(ReaderWorker* worker);
void UnregisterWorkers();

}  // namespace zarn::gateway
