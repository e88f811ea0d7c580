#include "gateway/ReaderWorker.h"

#include <cstring>
#include <functional>
#include <random>

#include "gateway/Log.h"
#include "gateway/Validate.h"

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

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

const char* LinkEndText(int32_t reason) {
    switch (reason) {
        case ZR_LINK_REASON_PEER_CLOSED: return "the reader closed the connection";
        case ZR_LINK_REASON_WRITE_TIMEOUT: return "a write to the reader timed out";
        case ZR_LINK_REASON_DEAD_PEER: return "the reader stopped answering at the network level";
        case ZR_LINK_REASON_ERROR: return "the link failed";
        default: return "the link ended";
    }
}

constexpr auto kLinkCheck = std::chrono::milliseconds(100);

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
    return Topics{base + "/tags", base + "/status", base + "/cmd", base + "/cmd/response"};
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
      duplicates_(reader.duplicateWindowMs) {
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
            SetStatus(ReaderState::kOnline, inventory_ ? "inventory running" : "connected");
        }
        if (!Idle(Clock::now() + kLinkCheck)) break;
        if (!open_) continue;  // a command found the link broken

        int32_t reason = ZR_LINK_REASON_NONE;
        if (ZRGetLinkState(reader_.connection.c_str(), &reason) != ZR_LINK_UP) {
            Drop(LinkEndText(reason));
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
        int64_t quietMs = SteadyMs() - lastReportSteadyMs_.load();
        if (inventory_ && quietMs > 1000LL * config_.quietSeconds) {
            uint32_t seconds = 0;
            int32_t r = ZRGetReaderTime(reader_.connection.c_str(), &seconds, nullptr);
            if (r != ZR_OK) {
                Drop("quiet: no report for " + std::to_string(quietMs / 1000) +
                     " s and no answer to a clock request (" + ResultMeaning(r) + ")");
                continue;
            }
            lastReportSteadyMs_ = SteadyMs();  // it answers: just no tags in the field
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
    lastReportSteadyMs_ = SteadyMs();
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
                         nullptr, reader_.startAddrs, 4, reader_.lengths, 4);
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
    lastReportSteadyMs_ = SteadyMs();
    return true;
}

void ReaderWorker::Drop(const std::string& why) {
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
        if (commands_.size() >= 100) {
            Log("reader %s: command refused, 100 commands are already waiting", reader_.id.c_str());
            return;
        }
        commands_.push_back(payload);
    }
    wake_.notify_all();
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
    lastReportSteadyMs_.store(SteadyMs(), std::memory_order_relaxed);
    int64_t now = NowMs();
    TagRecord record = RecordOf(tag, clock_, now);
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

ReaderCounters ReaderWorker::Counters() {
    ReaderCounters c;
    c.id = reader_.id;
    {
        std::lock_guard lock(statusMutex_);
        c.state = StateName(status_.state);
    }
    c.reportsIn = reportsIn_.load();
    c.duplicatesFiltered = duplicatesFiltered_.load();
    c.recordsPublished = delivery_.recordsPublished.load();
    c.recordsBuffered = delivery_.recordsBuffered.load();
    c.recordsDropped = delivery_.recordsDropped.load();
    c.messagesPublished = delivery_.messagesPublished.load();
    c.messagesDropped = delivery_.messagesDropped.load();
    c.reconnects = reconnects_.load();
    return c;
}

}  // namespace zarn::gateway
