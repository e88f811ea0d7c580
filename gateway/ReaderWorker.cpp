#include "gateway/ReaderWorker.h"

#include <cstring>
#include <functional>
#include <random>

#include "gateway/Log.h"
#include "gateway/Validate.h"
#include "kit/Results.h"

namespace zarn::gateway {
namespace {

using Clock = std::chrono::steady_clock;

// Written before the first connection opens, read-only while any is open.
ReaderWorker* g_workers[kMaxReadersPerProcess] = {};
std::atomic<size_t> g_workerCount{0};

int32_t ZR_CALL TagCallback(ZR_TAG* tag) {
    if (!tag) return 0;
    size_t count = g_workerCount.load(std::memory_order_acquire);
    for (size_t i = 0; i < count; ++i) {
        const std::string& cs = g_workers[i]->Connection();
        if (std::strncmp(tag->connectString, cs.c_str(), sizeof tag->connectString) == 0) {
            g_workers[i]->OnTag(*tag);
            break;
        }
    }
    return 0;
}

constexpr auto kLinkCheck = std::chrono::milliseconds(100);
// Commands waiting for one reader at most: a flood cannot exhaust memory.
constexpr size_t kMaxWaitingCommands = 100;

}  // namespace

void RegisterWorker(ReaderWorker* worker) {
    size_t n = g_workerCount.load();
    if (n >= kMaxReadersPerProcess) return;
    g_workers[n] = worker;
    g_workerCount.store(n + 1, std::memory_order_release);
}

void UnregisterWorkers() {
    g_workerCount.store(0, std::memory_order_release);
}

Topics TopicsFor(const Config& config, const std::string& readerId) {
    std::string base = config.prefix + "/" + config.gatewayId + "/" + readerId;
    return Topics{base + "/tags", base + "/status", base + "/cmd", base + "/cmd/response",
                  base + "/events"};
}

ReaderWorker::ReaderWorker(const ReaderConfig& reader, const Config& config, Outbox& outbox,
                           Flusher& flusher, int64_t run)
    : reader_(reader),
      config_(config),
      outbox_(outbox),
      flusher_(flusher),
      run_(run),
      topics_(TopicsFor(config, reader.id)),
      backoff_(std::chrono::milliseconds(config.backoffInitialMs),
               std::chrono::milliseconds(config.backoffMaxMs),
               std::random_device{}() ^ std::hash<std::string>{}(reader.id)),
      duplicates_(reader.duplicateWindowMs),
      names_(reader.decode || reader.filter.NeedsNames()),
      presence_([&] {
          Presence::Options o;
          o.departAfterMs = int64_t(reader.departAfterSeconds) * 1000;
          o.movedHoldoffMs = int64_t(reader.movedHoldoffSeconds) * 1000;
          o.maxTags = static_cast<size_t>(reader.maxTags);
          for (auto& [name, mask] : reader.zones) o.zones.push_back(Zone{name, mask});
          return o;
      }()) {
    delivery_.name = reader.id;
    batch_.reserve(static_cast<size_t>(config.batchRecords));
}

ReaderWorker::~ReaderWorker() {
    StopReading();
}

void ReaderWorker::Start() {
    SetStatus(ReaderState::kConnecting, "gateway started");
    supervisor_ = std::thread([this] { Supervise(); });
}

void ReaderWorker::StopReading() {
    {
        std::lock_guard lock(commandMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (supervisor_.joinable()) supervisor_.join();
}

void ReaderWorker::MarkOffline(const std::string& reason) {
    SetStatus(ReaderState::kOffline, reason);
}

// ---- supervision ----

void ReaderWorker::Supervise() {
    std::string why;
    while (!Stopping()) {
        if (!open_) {
            if (!OpenAndConfigure(why)) {
                auto delay = backoff_.Next();
                Log("reader %s: %s; next attempt in %lld ms", reader_.id.c_str(), why.c_str(),
                    static_cast<long long>(delay.count()));
                if (!Idle(Clock::now() + delay)) break;
                continue;
            }
            backoff_.Reset();
            if (int64_t away = awaySinceMs_.exchange(0); away != 0) {
                std::lock_guard lock(reportMutex_);
                presence_.Resume(away, NowMs());
            }
            SetStatus(ReaderState::kOnline, inventory_ ? "inventory running" : "connected");
        }
        if (!Idle(Clock::now() + kLinkCheck)) break;
        if (!open_) continue;  // a command found the link broken

        // The library's receive health: the link's state, and how long the
        // reader has sent nothing (not even a keep-alive).
        ZR_LINK_INFO info{};
        info.size = sizeof info;
        if (ZRGetLinkInfo(reader_.connection.c_str(), &info) != ZR_LINK_UP) {
            Drop(kit::LinkReasonText(info.reason));
            continue;
        }
        uint64_t ends = readEnds_.load();
        if (ends != readEndsSeen_) {
            readEndsSeen_ = ends;
            if (inventory_ && wantInventory_) {
                inventory_ = false;
                Log("reader %s: the reader ended the inventory; starting it again",
                    reader_.id.c_str());
                if (!StartInventory(why)) {
                    Drop(why);
                    continue;
                }
            }
        }
        if (inventory_ &&
            info.msSinceLastByte > 1000u * static_cast<uint32_t>(config_.quietSeconds)) {
            // Silent while it should stream: one request tells a hung reader
            // from an empty field (its answer resets the silence).
            uint32_t seconds = 0;
            int32_t r = ZRGetReaderTime(reader_.connection.c_str(), &seconds, nullptr);
            if (r != ZR_OK) {
                Drop("the reader stopped answering: nothing from it for " +
                     std::to_string(info.msSinceLastByte / 1000) +
                     " s and no answer to a clock request (" + ResultMeaning(r) + ")");
                continue;
            }
        }
    }
    if (open_) {
        if (inventory_) ZRStopRead(reader_.connection.c_str());
        ZRCloseConnect(reader_.connection.c_str());
        open_ = false;
        inventory_ = false;
    }
}

bool ReaderWorker::OpenAndConfigure(std::string& why) {
    const char* cs = reader_.connection.c_str();
    int32_t r;
    switch (reader_.transport) {
        case Transport::kSerial: r = ZROpenSerialConnect(cs, TagCallback); break;
        case Transport::kUsb: r = ZROpenUsbConnect(cs, TagCallback); break;
        default: r = ZROpenTcpConnect(cs, TagCallback); break;
    }
    if (r != ZR_OK) {
        why = std::string("cannot open the ") + TransportName(reader_.transport) + " connection " +
              reader_.connection;
        return false;
    }
    open_ = true;
    auto fail = [&](const char* step, int32_t result) {
        why = std::string(step) + " failed: " + ResultMeaning(result);
        ZRCloseConnect(cs);
        open_ = false;
        inventory_ = false;
        return false;
    };
    char version[128] = {}, model[1100] = {}, serial[1100] = {};
    uint32_t runTime = 0;
    if ((r = ZRGetReaderInfo(cs, version, model, &runTime)))
        return fail("reading the reader's version", r);
    if ((r = ZRGetReaderSN(cs, serial))) return fail("reading the serial number", r);
    if (reader_.setPower && (r = ZRSetReaderPower(cs, reader_.powers.data(), kMaxAntenna)))
        return fail("setting the antenna powers", r);
    if (reader_.clockSync) {
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
        if ((r = ZRSetReaderTime(cs, static_cast<uint32_t>(us / 1000000),
                                 static_cast<uint32_t>(us % 1000000))))
            return fail("setting the reader clock", r);
    }
    {
        std::lock_guard lock(statusMutex_);
        status_.serial = serial;
        status_.version = version;
        status_.model = model;
    }
    if (wantInventory_ && !StartInventory(why)) {
        ZRCloseConnect(cs);
        open_ = false;
        return false;
    }
    return true;
}

bool ReaderWorker::StartInventory(std::string& why) {
    const char* cs = reader_.connection.c_str();
    const char* password =
        reader_.accessPassword.empty() ? nullptr : reader_.accessPassword.c_str();
    readEndsSeen_ = readEnds_.load();
    auto start = [&] {
        return ZRReadEPC(cs, reader_.antennaMask, ZR_READ_CONTINUOUS, reader_.readType, password,
                         reader_.inventoryMatch.empty() ? nullptr : reader_.inventoryMatch.c_str(),
                         reader_.startAddrs, 4, reader_.lengths, 4);
    };
    int32_t r = start();
    if (r > 0) {
        // Refused: perhaps an inventory of an earlier connection still runs.
        ZRStopRead(cs);
        readEndsSeen_ = readEnds_.load();
        r = start();
    }
    if (r != ZR_OK) {
        why = "starting the inventory failed: " + ResultMeaning(r);
        return false;
    }
    inventory_ = true;
    return true;
}

void ReaderWorker::Drop(const std::string& why) {
    int64_t expected = 0;
    awaySinceMs_.compare_exchange_strong(expected, NowMs());
    ZRCloseConnect(reader_.connection.c_str());
    open_ = false;
    inventory_ = false;
    ++reconnects_;
    SetStatus(ReaderState::kReconnecting, why);
}

bool ReaderWorker::Idle(Clock::time_point deadline) {
    std::unique_lock lock(commandMutex_);
    while (!Stopping()) {
        if (!commands_.empty()) {
            std::string payload = std::move(commands_.front());
            commands_.pop_front();
            lock.unlock();
            RunCommand(payload);
            lock.lock();
            continue;
        }
        if (Clock::now() >= deadline) return true;
        wake_.wait_until(lock, deadline);
    }
    return false;
}

void ReaderWorker::SetStatus(ReaderState state, const std::string& reason) {
    std::lock_guard lock(statusMutex_);
    bool changed = status_.state != state || status_.reason != reason ||
                   status_.inventory != inventory_.load() || status_.sinceMs == 0;
    status_.state = state;
    status_.reason = reason;
    status_.inventory = inventory_.load();
    status_.sinceMs = NowMs();
    if (!changed) return;
    SendOwn(topics_.status,
            ReaderStatusJson(config_.gatewayId, reader_.id, reader_.connection, status_), true, 1);
    Log("reader %s: %s (%s)%s%s", reader_.id.c_str(), StateName(state), reason.c_str(),
        state == ReaderState::kOnline && !status_.serial.empty() ? ", serial " : "",
        state == ReaderState::kOnline ? status_.serial.c_str() : "");
}

void ReaderWorker::RepublishStatus() {
    std::lock_guard lock(statusMutex_);
    if (status_.sinceMs == 0) return;
    SendOwn(topics_.status,
            ReaderStatusJson(config_.gatewayId, reader_.id, reader_.connection, status_), true, 1);
}

void ReaderWorker::SendOwn(const std::string& topic, std::string payload, bool retained, int qos) {
    // Statuses and responses go with the gateway's own messages: a reader's
    // backlog of tags does not hold them up.
    OutMessage m;
    m.topic = topic;
    m.payload = std::move(payload);
    m.qos = qos;
    m.retained = retained;
    outbox_.Submit(std::move(m));
}

// ---- commands ----

void ReaderWorker::PostCommand(const std::string& payload) {
    {
        std::lock_guard lock(commandMutex_);
        // Bounded: a flood of commands cannot exhaust memory.
        if (commands_.size() < kMaxWaitingCommands) {
            commands_.push_back(payload);
            wake_.notify_all();
            return;
        }
    }
    std::string error = "the gateway is busy: " + std::to_string(kMaxWaitingCommands) +
                        " commands already wait for reader " + reader_.id + "; send it again later";
    Log("reader %s: command refused, %s", reader_.id.c_str(), error.c_str());
    Respond(RefusalJson(payload, error));
}

void ReaderWorker::Respond(const std::string& payload) {
    SendOwn(topics_.response, payload, false, config_.mqtt.qos);
}

void ReaderWorker::RunCommand(const std::string& payload) {
    Command c;
    try {
        c = ParseCommand(payload);
    } catch (const CommandError& e) {
        Log("reader %s: command refused: %s", reader_.id.c_str(), e.what());
        Respond(ErrorResponseJson(e));
        return;
    }
    // Checked when it is about to run: it may have waited in the broker
    // while the gateway was away, or here behind others.
    if (std::string stale = StaleReason(c, NowMs(), config_.commandMaxAgeSeconds); !stale.empty()) {
        Log("reader %s: command %s refused: %s", reader_.id.c_str(), c.name.c_str(), stale.c_str());
        Respond(ResponseJson(c.requestId, c.name, ZR_ERR_NOT_SENT,
                             "not sent: the command was refused before reaching the reader",
                             nullptr, stale));
        return;
    }
    const char* cs = reader_.connection.c_str();
    if (c.kind == CommandKind::kStart) wantInventory_ = true;
    if (c.kind == CommandKind::kStop) wantInventory_ = false;
    if (!open_) {
        std::string note = c.kind == CommandKind::kStart ? "; the inventory starts when it is back"
                           : c.kind == CommandKind::kStop
                               ? "; the inventory stays stopped when it is back"
                               : "";
        Respond(ResponseJson(c.requestId, c.name, ZR_ERR_NOT_SENT,
                             "not sent: the reader is not connected" + note, nullptr, ""));
        return;
    }
    Outcome o;
    if (c.kind == CommandKind::kStart) {
        std::string why;
        if (inventory_) {
            o.data = {{"alreadyRunning", true}};
        } else if (!StartInventory(why)) {
            o.result = ZR_ERR_NO_REPLY;
            Respond(ResponseJson(c.requestId, c.name, o.result, why, nullptr, ""));
            Drop(why);
            return;
        }
        SetStatus(ReaderState::kOnline, "inventory running");
    } else if (c.kind == CommandKind::kStop) {
        if (inventory_) {
            uint64_t ends = readEnds_.load();
            o.result = ZRStopRead(cs);
            if (o.result == ZR_OK) {
                inventory_ = false;
                // The read-end notice follows the answer; wait for it so a
                // quick start afterwards does not take it for its own end.
                auto until = Clock::now() + std::chrono::seconds(1);
                while (readEnds_.load() == ends && Clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                readEndsSeen_ = readEnds_.load();
                SetStatus(ReaderState::kOnline, "inventory stopped by command");
            }
        }
    } else {
        o = ExecuteRequest(c, cs);
    }
    Respond(ResponseJson(c.requestId, c.name, o.result, ResultMeaning(o.result), o.data, ""));
    Log("reader %s: command %s answered %d (%s)", reader_.id.c_str(), c.name.c_str(),
        static_cast<int>(o.result), ResultMeaning(o.result).c_str());
    if (o.result == ZR_ERR_NO_REPLY || o.result == ZR_ERR_NOT_SENT) {
        // A failed request: is the reader still there?
        uint32_t seconds = 0;
        int32_t probe = ZRGetReaderTime(cs, &seconds, nullptr);
        if (probe != ZR_OK) Drop("a " + c.name + " request failed and the reader does not answer");
    }
}

// ---- tags ----

void ReaderWorker::OnTag(const ZR_TAG& tag) {
    if (tag.tagType == ZR_TAG_READ_END) {
        ++readEnds_;
        { std::lock_guard lock(commandMutex_); }
        wake_.notify_all();
        return;
    }
    if (tag.tagType != ZR_TAG_EPC) return;
    ++reportsIn_;
    if (static_cast<int>(tag.antenna) <= kMaxAntenna)
        antennaReads_[static_cast<size_t>(tag.antenna)].fetch_add(1, std::memory_order_relaxed);
    int64_t now = NowMs();
    TagRecord record = RecordOf(tag, clock_, now);
    if (names_) record.names = NamesOf(record.epc, record.pc);
    if (!Passes(reader_.filter, record.epc, record.rssi, names_ ? &record.names : nullptr)) {
        ++filtered_;
        return;
    }
    // Published with the record only when asked for; the filters may have
    // needed them all the same.
    if (!reader_.decode) record.names = EpcNames();
    if (reader_.reportUnique || reader_.reportPresence) {
        std::vector<PresenceEvent> events;
        const EpcNames* names = reader_.decode ? &record.names : nullptr;
        {
            std::lock_guard lock(reportMutex_);
            if (reader_.reportUnique)
                unique_.Read(record.epc, record.antenna, record.rssi, now, names);
            if (reader_.reportPresence)
                presence_.Read(record.epc, record.antenna, record.rssi, now, events, names);
        }
        PublishEvents(events, now);
    }
    if (!reader_.reportReads) return;
    if (!duplicates_.Pass(record.epc, now)) {
        ++duplicatesFiltered_;
        return;
    }
    bool first, full;
    {
        std::lock_guard lock(batchMutex_);
        record.seq = nextSeq_++;
        batch_.push_back(std::move(record));
        first = batch_.size() == 1;
        full = batch_.size() == static_cast<size_t>(config_.batchRecords);
    }
    if (first) flusher_.RecordsWaiting();
    if (full) flusher_.BatchFull();
}

bool ReaderWorker::Flush(bool onlyFull) {
    const size_t limit = static_cast<size_t>(config_.batchRecords);
    {
        std::lock_guard lock(batchMutex_);
        if (batch_.empty() || (onlyFull && batch_.size() < limit)) return !batch_.empty();
        sending_.swap(batch_);
        batch_.clear();
        batch_.reserve(limit);
    }
    for (size_t from = 0; from < sending_.size(); from += limit) {
        size_t to = std::min(sending_.size(), from + limit);
        std::string payload =
            from == 0 && to == sending_.size()
                ? TagBatchJson(config_.gatewayId, reader_.id, run_, sending_)
                : TagBatchJson(config_.gatewayId, reader_.id, run_,
                               std::vector<TagRecord>(sending_.begin() + static_cast<long>(from),
                                                      sending_.begin() + static_cast<long>(to)));
        OutMessage m;
        m.stream = reader_.id;
        m.topic = topics_.tags;
        m.payload = std::move(payload);
        m.qos = config_.mqtt.qos;
        m.run = run_;
        m.firstSeq = sending_[from].seq;
        m.lastSeq = sending_[to - 1].seq;
        m.records = static_cast<uint32_t>(to - from);
        m.owner = &delivery_;
        outbox_.Submit(std::move(m));
    }
    sending_.clear();
    return false;
}

void ReaderWorker::PublishEvents(std::vector<PresenceEvent>& events, int64_t nowMs) {
    for (const PresenceEvent& e : events) {
        OutMessage m;
        m.stream = reader_.id;
        m.topic = topics_.events;
        m.payload = PresenceEventJson(config_.gatewayId, reader_.id, e, nowMs);
        m.qos = config_.mqtt.qos;
        m.run = run_;
        outbox_.Submit(std::move(m));
    }
}

void ReaderWorker::TickReports(int64_t nowMs, bool last) {
    std::vector<PresenceEvent> events;
    std::vector<UniqueRecord> summary;
    int64_t from = 0;
    {
        std::lock_guard lock(reportMutex_);
        // While the reader is away nothing departs: a tag still there when
        // it is back neither departs nor arrives again.
        if (reader_.reportPresence && awaySinceMs_.load() == 0) presence_.Tick(nowMs, events);
        if (reader_.reportUnique) {
            if (uniqueFromMs_ == 0) uniqueFromMs_ = nowMs;
            if (last || nowMs - uniqueFromMs_ >= int64_t(reader_.reportIntervalSeconds) * 1000) {
                from = uniqueFromMs_;
                uniqueFromMs_ = nowMs;
                summary = unique_.Take();
            }
        }
    }
    PublishEvents(events, nowMs);
    if (!summary.empty()) {
        OutMessage m;
        m.stream = reader_.id;
        m.topic = topics_.tags;
        m.payload = UniqueJson(config_.gatewayId, reader_.id, run_, from, nowMs, summary);
        m.qos = config_.mqtt.qos;
        m.run = run_;
        outbox_.Submit(std::move(m));
    }
}

ReaderHeartbeat ReaderWorker::Heartbeat(double seconds) {
    ReaderHeartbeat h;
    h.id = reader_.id;
    {
        std::lock_guard lock(statusMutex_);
        h.state = StateName(status_.state);
    }
    for (size_t a = 1; a < antennaReads_.size(); ++a) {
        uint64_t n = antennaReads_[a].load(std::memory_order_relaxed);
        uint64_t delta = n - antennaReadsSeen_[a];
        antennaReadsSeen_[a] = n;
        if (delta > 0 || (reader_.antennaMask & (1u << (a - 1))))
            h.readsPerSecond.emplace_back(static_cast<int>(a),
                                          seconds > 0 ? static_cast<double>(delta) / seconds : 0);
    }
    if (reader_.reportPresence) {
        std::lock_guard lock(reportMutex_);
        h.tagsPresent = presence_.Size();
        h.tagsEvicted = presence_.Evicted();
    }
    return h;
}

ReaderCounters ReaderWorker::Counters() {
    ReaderCounters c;
    c.id = reader_.id;
    {
        std::lock_guard lock(statusMutex_);
        c.state = StateName(status_.state);
    }
    c.reportsIn = reportsIn_.load();
    c.duplicatesFiltered = duplicatesFiltered_.load();
    c.filtered = filtered_.load();
    c.recordsPublished = delivery_.recordsPublished.load();
    c.recordsBuffered = delivery_.recordsBuffered.load();
    c.recordsDropped = delivery_.recordsDropped.load();
    c.messagesPublished = delivery_.messagesPublished.load();
    c.messagesDropped = delivery_.messagesDropped.load();
    c.reconnects = reconnects_.load();
    return c;
}

}  // namespace zarn::gateway
