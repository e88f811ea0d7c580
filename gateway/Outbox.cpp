#include "gateway/Outbox.h"

#include <algorithm>

#include "gateway/Log.h"
#include "gateway/Payload.h"

namespace zarn::gateway {
namespace {

// Payloads of committed messages kept in memory so they need not be read
// back from the file; past this, newer ones are read back when they leave.
constexpr uint64_t kPayloadCache = 8ull << 20;
// While the file refuses rows, try it again this often.
constexpr int64_t kFileRetryMs = 1000;
// An overflow episode ends when the outbox is below nine tenths of its bound.
bool Calm(uint64_t value, uint64_t bound) {
    return value <= bound - bound / 10;
}

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Outbox::Outbox(Options options, Send send, Announce announce)
    : options_(std::move(options)), send_(std::move(send)), announce_(std::move(announce)) {
    options_.maxInflight = std::max(1, options_.maxInflight);
    store_ = std::make_unique<OutboxStore>(options_.path);
    for (StoredMessage& m : store_->LoadAll()) {
        Stream& s = StreamOf(m.stream);
        Entry e;
        e.meta = std::move(m);
        ++count_;
        bytes_ += e.meta.bytes;
        s.entries.emplace(nextKey_++, std::move(e));
    }
    restored_ = count_;
    outstanding_ = count_;
}

Outbox::~Outbox() {
    Stop();
}

void Outbox::Start() {
    thread_ = std::thread([this] { Loop(); });
}

void Outbox::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Outbox::Submit(OutMessage message) {
    if (message.owner) message.owner->recordsBuffered += message.records;
    {
        std::lock_guard lock(mutex_);
        incoming_.push_back(std::move(message));
        ++outstanding_;
    }
    wake_.notify_one();
}

void Outbox::Acknowledged(int mid, bool ok) {
    {
        std::lock_guard lock(mutex_);
        acks_.emplace_back(mid, ok);
    }
    wake_.notify_one();
}

void Outbox::SetConnected(bool connected) {
    {
        std::lock_guard lock(mutex_);
        connected_ = connected;
    }
    wake_.notify_one();
}

size_t Outbox::Outstanding() {
    std::lock_guard lock(mutex_);
    return outstanding_;
}

size_t Outbox::WaitDelivered(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    drained_.wait_for(lock, timeout, [&] { return outstanding_ == 0; });
    return outstanding_;
}

void Outbox::LimitPagesForTest(int pages) {
    {
        std::lock_guard lock(mutex_);
        limitPages_ = pages;
    }
    wake_.notify_one();
}

void Outbox::Loop() {
    std::vector<OutMessage> incoming;
    std::vector<std::pair<int, bool>> acks;
    std::unique_lock lock(mutex_);
    bool wasConnected = connected_;
    for (;;) {
        // Also wakes every 250 ms: a send the client refused for now, and
        // the file after it refused rows, are tried again.
        wake_.wait_for(lock, std::chrono::milliseconds(250), [&] {
            return stop_ || !incoming_.empty() || !acks_.empty() || connected_ != wasConnected ||
                   limitPages_ >= 0;
        });
        incoming.swap(incoming_);
        acks.swap(acks_);
        bool stopping = stop_;
        wasConnected = connected_;
        int pages = limitPages_;
        limitPages_ = -1;
        lock.unlock();
        if (pages >= 0) {
            store_->LimitPagesForTest(pages > 0 ? pages : 1073741823);
            nextFileRetryMs_ = 0;
        }
        if (stopping) {
            // The last messages go into the file; an episode not announced
            // yet is announced by the event in the file.
            for (OutMessage& m : incoming) Add(std::move(m));
            for (auto& [key, overflow] : episode_) Add(announce_(overflow));
            episode_.clear();
            nextFileRetryMs_ = 0;
            Persist();
        } else {
            Cycle(incoming, acks);
        }
        incoming.clear();
        acks.clear();
        lock.lock();
        outstanding_ = count_ + incoming_.size();
        drained_.notify_all();
        if (stopping) break;
    }
}

void Outbox::Cycle(std::vector<OutMessage>& incoming, std::vector<std::pair<int, bool>>& acks) {
    for (auto [mid, ok] : acks) {
        auto found = byMid_.find(mid);
        if (found == byMid_.end()) continue;
        auto [stream, key] = found->second;
        byMid_.erase(found);
        auto it = stream->entries.find(key);
        if (it == stream->entries.end()) continue;
        Entry& e = it->second;
        --stream->inflight;
        if (DeliveryCounters* o = e.owner) {
            o->recordsBuffered -= e.meta.records;
            if (ok) {
                o->recordsPublished += e.meta.records;
                ++o->messagesPublished;
            } else {
                o->recordsDropped += e.meta.records;
                ++o->messagesDropped;
            }
        }
        if (!ok) {
            ++dropped_;
            Log("the broker refused a message on %s (%u records)", e.meta.topic.c_str(),
                e.meta.records);
        }
        Forget(*stream, it);
    }
    bool connected;
    {
        std::lock_guard lock(mutex_);
        connected = connected_;
    }
    for (OutMessage& m : incoming) Add(std::move(m));
    EnforceBounds();
    EndEpisodeIfCalm();
    Persist();
    if (connected) SendDue();
}

Outbox::Stream& Outbox::StreamOf(const std::string& name) {
    auto [it, added] = streams_.try_emplace(name);
    if (added) it->second.name = name;
    return it->second;
}

void Outbox::Add(OutMessage&& m) {
    Stream& s = StreamOf(m.stream);
    Entry e;
    e.meta.stream = std::move(m.stream);
    e.meta.topic = std::move(m.topic);
    e.meta.qos = m.qos;
    e.meta.retained = m.retained;
    e.meta.run = m.run;
    e.meta.firstSeq = m.firstSeq;
    e.meta.lastSeq = m.lastSeq;
    e.meta.records = m.records;
    e.meta.bytes = m.payload.size();
    e.payload = std::move(m.payload);
    e.inMemory = true;
    e.memoryOnly = true;  // until the file took it
    e.owner = m.owner;
    uint64_t key = nextKey_++;
    ++count_;
    bytes_ += e.meta.bytes;
    memoryOnlyBytes_ += e.meta.bytes;
    s.entries.emplace(key, std::move(e));
    toInsert_.emplace_back(&s, key);
}

Outbox::Entry* Outbox::FirstUnsent(Stream& s, uint64_t* key) {
    // What was handed to the client is a prefix of the stream (it leaves in
    // order), at most maxInflight long.
    for (auto& [k, e] : s.entries)
        if (e.mid < 0) {
            *key = k;
            return &e;
        }
    return nullptr;
}

void Outbox::EnforceBounds() {
    // Messages not in the file yet (written this cycle) count as in memory
    // only if the file refuses them; the bound on memory is checked after
    // the write, here the bounds on the outbox as a whole.
    while (count_ > options_.maxMessages)
        if (!DropOldest(false, "max_buffered")) break;
    while (bytes_ > options_.maxBytes)
        if (!DropOldest(false, "max_buffered_bytes")) break;
}

bool Outbox::DropOldest(bool memoryOnlyOnly, const char* cause) {
    Stream* victim = nullptr;
    uint64_t victimKey = 0;
    for (auto& [name, s] : streams_) {
        for (auto& [k, e] : s.entries) {
            if (e.mid >= 0) continue;
            if (memoryOnlyOnly && !e.memoryOnly) continue;
            if (!victim || k < victimKey) {
                victim = &s;
                victimKey = k;
            }
            break;
        }
    }
    if (!victim) return false;
    Discard(*victim, victimKey, cause);
    return true;
}

void Outbox::Discard(Stream& s, uint64_t key, const char* cause) {
    auto it = s.entries.find(key);
    Entry& e = it->second;
    if (DeliveryCounters* o = e.owner) {
        o->recordsBuffered -= e.meta.records;
        o->recordsDropped += e.meta.records;
        ++o->messagesDropped;
    }
    ++dropped_;
    int64_t now = NowMs();
    Overflow& ov = episode_[EpisodeKey{e.meta.stream, e.meta.run}];
    if (ov.messages == 0) {
        ov.stream = e.meta.stream;
        ov.run = e.meta.run;
        ov.firstDropMs = now;
        ov.cause = cause;
        if (episode_.size() == 1)
            Log("outbox: dropping the oldest messages (%s); an overflow event with the seq ranges "
                "lost follows",
                cause);
    }
    ++ov.messages;
    ov.records += e.meta.records;
    ov.lastDropMs = now;
    if (e.meta.records > 0) {
        if (!ov.ranges.empty() && ov.ranges.back().second + 1 == e.meta.firstSeq)
            ov.ranges.back().second = e.meta.lastSeq;
        else
            ov.ranges.emplace_back(e.meta.firstSeq, e.meta.lastSeq);
    }
    Forget(s, it);
}

void Outbox::Forget(Stream& s, std::map<uint64_t, Entry>::iterator it) {
    Entry& e = it->second;
    if (e.meta.id) toDelete_.push_back(e.meta.id);
    --count_;
    bytes_ -= e.meta.bytes;
    if (e.memoryOnly) memoryOnlyBytes_ -= e.meta.bytes;
    if (e.inMemory && !e.memoryOnly) cachedBytes_ -= e.meta.bytes;
    s.entries.erase(it);
}

void Outbox::EndEpisodeIfCalm() {
    if (episode_.empty()) return;
    if (!Calm(count_, options_.maxMessages) || !Calm(bytes_, options_.maxBytes) ||
        !Calm(memoryOnlyBytes_, options_.memoryBytes))
        return;
    for (auto& [key, ov] : episode_) {
        std::string ranges;
        for (auto& [from, to] : ov.ranges)
            ranges +=
                (ranges.empty() ? "" : ", ") + std::to_string(from) + "-" + std::to_string(to);
        Log("overflow%s%s: %llu message(s), %llu record(s) dropped (%s)%s%s",
            ov.stream.empty() ? " of the gateway's own messages" : " of reader ", ov.stream.c_str(),
            static_cast<unsigned long long>(ov.messages),
            static_cast<unsigned long long>(ov.records), ov.cause.c_str(),
            ranges.empty() ? "" : ", seq ", ranges.c_str());
        Add(announce_(ov));
    }
    episode_.clear();
}

void Outbox::Persist() {
    int64_t now = SteadyMs();
    if (toDelete_.empty() && toInsert_.empty()) return;
    bool tryInserts = !toInsert_.empty() && now >= nextFileRetryMs_;
    std::vector<OutboxStore::NewRow> rows;
    std::vector<Entry*> entries;
    if (tryInserts) {
        for (auto [stream, key] : toInsert_) {
            auto it = stream->entries.find(key);
            if (it == stream->entries.end()) continue;  // dropped or sent and acknowledged
            rows.push_back({&it->second.meta, &it->second.payload});
            entries.push_back(&it->second);
        }
    }
    try {
        store_->Commit(toDelete_, rows);
        toDelete_.clear();
        if (tryInserts) {
            toInsert_.clear();
            for (Entry* e : entries) {
                e->memoryOnly = false;
                memoryOnlyBytes_ -= e->meta.bytes;
                // Handed over already, or past the cache: read back when it leaves.
                if (e->mid >= 0 || cachedBytes_ + e->meta.bytes > kPayloadCache) {
                    std::string().swap(e->payload);
                    e->inMemory = false;
                } else {
                    cachedBytes_ += e->meta.bytes;
                }
            }
            if (memoryOnly_.exchange(false))
                Log("outbox file writable again: messages are kept in it as before");
        }
        loggedFull_ = false;
        return;
    } catch (const OutboxError& e) {
        if (!loggedFull_) {
            Log("%s; %s", e.what(),
                e.diskFull ? "keeping new messages in memory (the newest, up to "
                             "mqtt.max_buffered_bytes or 32 MiB) until the file takes them again"
                           : "keeping new messages in memory until the file takes them again");
            loggedFull_ = true;
        }
        memoryOnly_ = true;
        nextFileRetryMs_ = now + kFileRetryMs;
    }
    // The deletes alone: an acknowledged message must not come back.
    if (!toDelete_.empty()) {
        try {
            store_->Commit(toDelete_, {});
            toDelete_.clear();
        } catch (const OutboxError&) {
        }
    }
    while (memoryOnlyBytes_ > std::min<uint64_t>(options_.memoryBytes, options_.maxBytes))
        if (!DropOldest(true, "memory (the outbox file takes no rows)")) break;
}

void Outbox::SendDue() {
    for (auto& [name, s] : streams_) {
        while (s.inflight < options_.maxInflight) {
            uint64_t key = 0;
            Entry* e = FirstUnsent(s, &key);
            if (!e) break;
            if (!e->inMemory) {
                try {
                    e->payload = store_->Payload(e->meta.id);
                    e->inMemory = true;
                    cachedBytes_ += e->meta.bytes;
                } catch (const OutboxError& error) {
                    Log("%s; the message is dropped", error.what());
                    e->meta.id = 0;  // nothing to delete
                    Discard(s, key, "unreadable outbox row");
                    continue;
                }
            }
            SendResult r = send_(e->meta.topic, e->payload, e->meta.qos, e->meta.retained);
            if (!r.ok && !r.permanent) return;  // the client cannot take it now: later
            if (!r.ok) {
                Log("message on %s cannot be sent (%s); dropped", e->meta.topic.c_str(),
                    r.error.c_str());
                Discard(s, key, "refused by the MQTT client");
                continue;
            }
            e->mid = r.mid;
            byMid_[r.mid] = {&s, key};
            ++s.inflight;
            if (!e->memoryOnly) {
                cachedBytes_ -= e->meta.bytes;
                std::string().swap(e->payload);
                e->inMemory = false;
            }
        }
    }
}

}  // namespace zarn::gateway
