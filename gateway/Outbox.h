// What waits for the broker. Every message (a tag batch, a status, a
// response) is committed to the outbox file before it is handed to the
// MQTT client, and deleted when the broker acknowledges it; after a crash
// or a restart the next start sends what the file holds first, in order.
//
// One thread (the writer) owns the file and the schedule:
//  - per stream (a reader, or the gateway's own messages) messages leave
//    in order, at most `maxInflight` unacknowledged at once, so a broker
//    that drops in the middle of a catch-up sees at most that many again;
//  - past `maxMessages` or `maxBytes` the oldest messages not yet handed
//    to the client are dropped, counted per reader, and announced once per
//    episode (an overflow event with the seq ranges lost);
//  - when the file cannot be written (disk full), new messages are kept in
//    memory (at most `memoryBytes`, the oldest dropped and announced past
//    it), the writer logs once and writes to the file again as soon as it
//    takes rows again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "gateway/OutboxStore.h"

namespace zarn::gateway {

// Delivery counters of one publisher (a reader); updated by the writer.
struct DeliveryCounters {
    std::string name;
    std::atomic<uint64_t> recordsPublished{0};
    std::atomic<uint64_t> recordsBuffered{0};
    std::atomic<uint64_t> recordsDropped{0};
    std::atomic<uint64_t> messagesPublished{0};
    std::atomic<uint64_t> messagesDropped{0};
};

struct OutMessage {
    std::string stream;  // reader id; "" for the gateway's own
    std::string topic;
    std::string payload;
    int qos = 1;
    bool retained = false;
    int64_t run = 0;
    uint64_t firstSeq = 0, lastSeq = 0;  // the records' seq range (tag batches)
    uint32_t records = 0;
    DeliveryCounters* owner = nullptr;  // credited on acknowledgement, charged on a drop
};

// What one overflow episode cost one stream of one run.
struct Overflow {
    std::string stream;
    int64_t run = 0;
    uint64_t messages = 0;
    uint64_t records = 0;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // seq ranges lost, in order
    int64_t firstDropMs = 0, lastDropMs = 0;            // wall clock
    std::string cause;  // "max_buffered", "max_buffered_bytes", "memory (outbox file not writable)"
};

class Outbox {
public:
    struct Options {
        std::string path;
        int maxInflight = 20;
        size_t maxMessages = 10000;
        uint64_t maxBytes = 256ull << 20;
        uint64_t memoryBytes = 32ull << 20;  // held while the file cannot be written
    };
    // Hands a message to the MQTT client: 0 and its message id, or an error
    // (`permanent`: the message can never go, e.g. too large; otherwise it
    // is tried again later).
    struct SendResult {
        int mid = 0;
        bool ok = false;
        bool permanent = false;
        std::string error;
    };
    using Send = std::function<SendResult(const std::string& topic, const std::string& payload,
                                          int qos, bool retained)>;
    // Turns an overflow into the event to publish (on the gateway's stream).
    using Announce = std::function<OutMessage(const Overflow&)>;

    // Opens the file and loads what it holds. Throws OutboxError.
    Outbox(Options options, Send send, Announce announce);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    void Start();
    // Commits what was submitted, then ends the writer (what is not
    // acknowledged stays in the file).
    void Stop();

    // Any thread.
    void Submit(OutMessage message);
    // From the MQTT client's thread: the broker acknowledged `mid` (or
    // refused it, `ok` false).
    void Acknowledged(int mid, bool ok);
    // Sending pauses while the broker is away (the client keeps what it
    // was handed and sends it again after reconnecting).
    void SetConnected(bool connected);

    size_t Restored() const { return restored_; }
    size_t Outstanding();
    uint64_t Dropped() const { return dropped_.load(); }
    bool Degraded() const { return memoryOnly_.load(); }
    // Waits until nothing is outstanding or `timeout` passes; returns what is left.
    size_t WaitDelivered(std::chrono::milliseconds timeout);

    // Tests: make the file refuse rows as a full disk does (pages > 0), or
    // lift that (0).
    void LimitPagesForTest(int pages);

private:
    struct Entry {
        StoredMessage meta;
        std::string payload;  // empty when only in the file
        bool inMemory = false;
        bool memoryOnly = false;  // the file did not take it
        int mid = -1;             // handed to the client
        DeliveryCounters* owner = nullptr;
    };
    struct Stream {
        std::string name;
        std::map<uint64_t, Entry> entries;  // by order of making
        int inflight = 0;
    };
    struct EpisodeKey {
        std::string stream;
        int64_t run;
        bool operator<(const EpisodeKey& o) const {
            return stream != o.stream ? stream < o.stream : run < o.run;
        }
    };

    void Loop();
    void Cycle(std::vector<OutMessage>& incoming, std::vector<std::pair<int, bool>>& acks);
    Stream& StreamOf(const std::string& name);
    void Add(OutMessage&& m);
    void EnforceBounds();
    bool DropOldest(bool memoryOnlyOnly, const char* cause);
    // Drops one message not handed over: counted and part of the episode.
    void Discard(Stream& s, uint64_t key, const char* cause);
    // Removes one message from the schedule (its row goes with the next commit).
    void Forget(Stream& s, std::map<uint64_t, Entry>::iterator it);
    void SendDue();
    void EndEpisodeIfCalm();
    void Persist();
    Entry* FirstUnsent(Stream& s, uint64_t* key);

    Options options_;
    Send send_;
    Announce announce_;
    std::unique_ptr<OutboxStore> store_;

    // Writer thread only.
    std::map<std::string, Stream> streams_;
    std::unordered_map<int, std::pair<Stream*, uint64_t>> byMid_;
    std::vector<int64_t> toDelete_;
    std::vector<std::pair<Stream*, uint64_t>> toInsert_;
    uint64_t nextKey_ = 1;
    size_t count_ = 0;
    uint64_t bytes_ = 0;
    uint64_t memoryOnlyBytes_ = 0;
    uint64_t cachedBytes_ = 0;  // payloads held in memory that are also in the file
    std::map<EpisodeKey, Overflow> episode_;
    bool loggedFull_ = false;
    int64_t nextFileRetryMs_ = 0;
    size_t restored_ = 0;

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_, drained_;
    std::vector<OutMessage> incoming_;
    std::vector<std::pair<int, bool>> acks_;
    bool stop_ = false;
    bool connected_ = false;
    size_t outstanding_ = 0;  // mirrors count_ plus incoming_, under mutex_
    int limitPages_ = -1;     // test request, under mutex_
    std::atomic<uint64_t> dropped_{0};
    std::atomic<bool> memoryOnly_{false};
};

}  // namespace zarn::gateway
