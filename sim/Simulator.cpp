// The reader simulator's server: its clients (TCP connections,
// pseudo-terminals, in-process links), the loop that serves each, fault
// injection, and the dispatch of requests to the device's rules
// (DeviceRules.cpp) and to inventories (streamed by Device.cpp).
//
// Every client has one thread that reads its requests, answers them,
// streams its inventory and sends its keep-alives; the device state is
// shared under one mutex. The threads sleep in their channel's wait until
// bytes arrive, the link can take more, a report or keep-alive falls due, or
// the simulator stops (one Waker, signalled once, wakes them all). The
// platform's sockets, pseudo-terminals and waits sit behind Channel.h; this
// file is portable C++.
#include "sim/Simulator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <thread>

#include "protocol/Crc16.h"
#include "protocol/Frame.h"
#include "protocol/Messages.h"
#include "sim/Channel.h"
#include "sim/DeviceRules.h"
#include "sim/DeviceState.h"
#include "sim/SimInternal.h"

namespace zarn::sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kLowWater = 64 * 1024;     // refill the output below this
constexpr size_t kBatchBytes = 256 * 1024;  // reports appended per refill
constexpr uint8_t kEndFinished = 0;         // read-end data: the single inventory is done
constexpr uint8_t kEndStopped = 1;          // read-end data: stopped by request

int64_t SteadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

int64_t RealMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

const char* RequestName(msg::Id id) {
    struct Named {
        msg::Id id;
        const char* name;
    };
    static constexpr Named kNames[] = {
        {msg::QueryReaderInfo::kId, "query reader info"},
        {msg::QueryBaseband::kId, "query baseband"},
        {msg::QueryMac::kId, "query MAC"},
        {msg::SetClock::kId, "set clock"},
        {msg::QueryClock::kId, "query clock"},
        {msg::KeepAlive::kId, "keep-alive answer"},
        {msg::QuerySerialNumber::kId, "query serial"},
        {msg::SetPower::kId, "set power"},
        {msg::QueryPower::kId, "query power"},
        {msg::ReadEpc::kId, "read EPC"},
        {msg::WriteTag::kId, "write"},
        {msg::LockTag::kId, "lock"},
        {msg::Read6B::kId, "read 6B"},
        {msg::StopRead::kId, "stop"},
    };
    for (const Named& n : kNames)
        if (n.id == id) return n.name;
    return "unknown";
}

// The faults that spoil frames on their way out: garbage and stray header
// bytes in front of a frame, and a broken CRC. Draws from the client's
// random stream, so a run is repeatable under the seed.
class FaultInjector : public FrameSpoiler {
public:
    FaultInjector(Rng& rng, const Faults& faults) : rng_(rng), faults_(faults) {}

    bool Active() const {
        return faults_.corruptCrc > 0 || faults_.garbage > 0 || faults_.strayHeaders > 0;
    }

    size_t Prefix(uint8_t* at) override {
        size_t count = 0;
        if (rng_.Chance(faults_.garbage)) count += Garbage(at);
        if (rng_.Chance(faults_.strayHeaders)) count += StrayHeader(at + count);
        return count;
    }
    void Damage(uint8_t* frame, size_t size) override {
        if (rng_.Chance(faults_.corruptCrc)) frame[size - 1] ^= 0x5A;
    }

private:
    uint8_t NoHeader() {
        uint8_t b = static_cast<uint8_t>(rng_.Next());
        return b == BaseFrame::kHeader ? 0x55 : b;
    }

    // 1-8 random bytes that never hold a header byte: skipped by any
    // receiver that looks for 0xAA.
    size_t Garbage(uint8_t* at) {
        size_t count = 1 + rng_.Below(8);
        for (size_t i = 0; i < count; ++i) at[i] = NoHeader();
        return count;
    }

    // Bytes led by a header byte that begin no valid frame (the shapes are
    // listed at Faults::strayHeaders); at most 14.
    size_t StrayHeader(uint8_t* at) {
        constexpr uint8_t kReport = msg::kUploadBit | msg::kTypeRfid;
        const uint8_t h = BaseFrame::kHeader;
        switch (rng_.Below(5)) {
            case 0: at[0] = h; return 1;
            case 1:
                at[0] = h;
                at[1] = 0x00;
                return 2;
            case 2:
                at[0] = h;
                at[1] = at[2] = 0xFF;
                return 3;
            case 3: {
                // A report header announcing more data than will ever come.
                size_t length = 256 + rng_.Below(769);
                const uint8_t header[5] = {h, kReport, msg::EpcReport::kId.mid,
                                           static_cast<uint8_t>(length >> 8),
                                           static_cast<uint8_t>(length)};
                std::memcpy(at, header, sizeof header);
                return sizeof header;
            }
            default: {
                // A noise byte, then a whole short report with a wrong CRC.
                size_t data = 1 + rng_.Below(6);
                at[0] = NoHeader();
                uint8_t* f = at + 1;
                f[0] = h;
                f[1] = kReport;
                f[2] = msg::EpcReport::kId.mid;
                f[3] = 0;
                f[4] = static_cast<uint8_t>(data);
                for (size_t i = 0; i < data; ++i) f[5 + i] = static_cast<uint8_t>(rng_.Next());
                uint16_t crc = Crc16(f + 1, 4 + data) ^ 0x0101;
                f[5 + data] = static_cast<uint8_t>(crc >> 8);
                f[6 + data] = static_cast<uint8_t>(crc);
                return 1 + 7 + data;
            }
        }
    }

    Rng& rng_;
    const Faults& faults_;
};

// An in-process link: input handed over by other threads, output to a
// function called on the serving thread.
class LinkChannel : public Channel {
public:
    explicit LinkChannel(std::function<void(const uint8_t*, size_t)> output)
        : output_(std::move(output)) {}

    // Any thread: bytes for the reader.
    void Push(const uint8_t* bytes, size_t count) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            input_.insert(input_.end(), bytes, bytes + count);
        }
        kick_.Signal();
    }
    // Any thread: makes the serving thread look at its state again.
    void Wake() { kick_.Signal(); }

    Readiness Wait(const Waker& stop, bool, int timeoutMs) override {
        int signalled = WaitForEither(kick_, stop, timeoutMs);
        Readiness r;
        r.input = signalled & 1;
        r.stopped = signalled & 2;
        return r;
    }
    long Read(uint8_t* buffer, size_t size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = std::min(size, input_.size() - taken_);
        if (n > 0) std::memcpy(buffer, input_.data() + taken_, n);
        taken_ += n;
        if (taken_ == input_.size()) {
            // All taken: a Push after this signals again.
            input_.clear();
            taken_ = 0;
            kick_.Clear();
        }
        return static_cast<long>(n);
    }
    long Write(const uint8_t* bytes, size_t count) override {
        if (output_) output_(bytes, count);
        return static_cast<long>(count);
    }
    void Shutdown() override {}

private:
    std::function<void(const uint8_t*, size_t)> output_;
    Waker kick_;
    std::mutex mutex_;
    std::vector<uint8_t> input_;
    size_t taken_ = 0;
};

}  // namespace

struct Client {
    enum Kind { kTcp, kPty, kLink } kind = kTcp;
    int id = 0;
    // Served and, for TCP and pty, closed by the client's thread; a link's
    // lives as long as the client, since other threads push input into it.
    std::unique_ptr<Channel> channel;
    LinkChannel* link = nullptr;  // the channel, for a link
    std::thread thread;
    std::mutex joinMutex;
    std::atomic<bool> done{false};
    std::atomic<bool> detached{false};

    // Owned by the client's thread.
    FrameCutter cutter;
    std::vector<uint8_t> out;
    size_t outPos = 0;
    Rng rng;
    Faults faults;
    uint64_t faultsVersion = ~0ull;
    FaultInjector injector{rng, faults};

    bool inventory = false;  // a continuous inventory runs
    InventoryStream stream;
    int64_t inventoryStart = 0;
    uint32_t sequence = 0;  // numbered reports

    uint32_t keepAliveCounter = 0;
    std::deque<uint32_t> keepAlivesOut;
    int64_t nextKeepAlive = 0;

    size_t Pending() const { return out.size() - outPos; }
    FrameSpoiler* Spoiler() { return injector.Active() ? &injector : nullptr; }
};

struct Simulator::Impl {
    Options options;
    int64_t startMicros = SteadyMicros();

    mutable std::mutex deviceMutex;
    DeviceState device;
    std::atomic<uint64_t> version{1};     // counts changes of the tags; under deviceMutex
    std::atomic<int64_t> clockOffset{0};  // device clock minus steady clock, in µs

    mutable std::mutex framesMutex;
    std::vector<std::vector<uint8_t>> frames;
    std::atomic<int> keepAliveGood{0};
    std::atomic<int> keepAliveBad{0};

    std::mutex faultsMutex;
    Faults faults;
    std::atomic<uint64_t> faultsVersion{0};

    Waker stopSignal;
    std::atomic<bool> stopping{false};
    std::mutex logMutex;

    std::string listenAddress;
    int listenPort = -1;
    std::thread acceptThread;

    // Guards the list, `stopping` against new clients and the accept thread.
    std::mutex clientsMutex;
    std::vector<std::shared_ptr<Client>> clients;
    int nextClientId = 1;

    explicit Impl(Options o);

    int64_t DeviceMicros() const { return SteadyMicros() + clockOffset.load(); }
    void Log(const Client& c, const char* format, ...) __attribute__((format(printf, 3, 4)));

    std::shared_ptr<Client> AddClient(Client::Kind kind, std::unique_ptr<Channel> channel,
                                      LinkChannel* link = nullptr);
    void AcceptLoop(std::unique_ptr<Listener> listener);
    void ClientLoop(Client& c);
    void ReadInput(Client& c);
    void Flush(Client& c);
    void RefreshFaults(Client& c);
    void Emit(Client& c, msg::Id id, bool upload, const std::vector<uint8_t>& data);
    void Reply(Client& c, msg::Id id, const std::vector<uint8_t>& data);
    void HandleFrame(Client& c, const uint8_t* bytes, size_t size);
    void HandleKeepAliveAnswer(Client& c, const uint8_t* data, size_t size);
    std::vector<uint8_t> RunDeviceCommand(msg::Id id, const uint8_t* d, size_t n);
    void StartInventory(Client& c, msg::Id id, const uint8_t* d, size_t n);
    void StopInventory(Client& c, uint8_t reason);
    size_t Produce(Client& c, size_t maxReports, bool oneCycle);
    void SendKeepAlive(Client& c);
    int PollTimeout(Client& c, int64_t now);
};

Simulator::Impl::Impl(Options o) : options(std::move(o)) {
    device.identity = options.identity;
    device.connectedAntennas = options.connectedAntennas;
    for (int& p : device.power) p = options.defaultPower;
    if (!options.tagFile.empty()) {
        std::string error;
        if (!LoadTagFile(options.tagFile, options.connectedAntennas, &device.tags, &device.tags6B,
                         &error))
            throw std::runtime_error(error);
    } else {
        device.tags = GenerateTags(options.seed, options.tagCount, options.connectedAntennas);
        device.tags6B = Generate6BTags(options.seed, options.tag6BCount, options.connectedAntennas);
    }
    clockOffset = RealMicros() - SteadyMicros();
    faults = options.faults;
}

void Simulator::Impl::Log(const Client& c, const char* format, ...) {
    if (!options.verbose) return;
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(logMutex);
    std::fprintf(stderr, "[sim c%d] %s\n", c.id, line);
}

// --- clients ----------------------------------------------------------------

static void JoinClientThread(Client& c) {
    std::lock_guard<std::mutex> lock(c.joinMutex);
    if (c.thread.joinable() && c.thread.get_id() != std::this_thread::get_id()) c.thread.join();
}

// Registers a client and starts its thread. Once the simulator stops, the
// client is made ended instead: no thread starts that Stop would not join.
std::shared_ptr<Client> Simulator::Impl::AddClient(Client::Kind kind,
                                                   std::unique_ptr<Channel> channel,
                                                   LinkChannel* link) {
    auto c = std::make_shared<Client>();
    c->kind = kind;
    c->channel = std::move(channel);
    c->link = link;
    std::lock_guard<std::mutex> lock(clientsMutex);
    c->id = nextClientId++;
    c->rng = Rng(options.seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(c->id));
    if (stopping) {
        c->done = true;
        return c;
    }
    // Reap the clients whose links have gone.
    for (auto it = clients.begin(); it != clients.end();) {
        if ((*it)->done && (*it)->kind == Client::kTcp) {
            JoinClientThread(**it);
            it = clients.erase(it);
        } else {
            ++it;
        }
    }
    clients.push_back(c);
    Client* raw = c.get();
    c->thread = std::thread([this, raw] { ClientLoop(*raw); });
    return c;
}

void Simulator::Impl::AcceptLoop(std::unique_ptr<Listener> listener) {
    while (!stopping) {
        std::unique_ptr<Channel> channel = listener->Accept(stopSignal);
        if (!channel) continue;  // stopped, or a failed accept
        auto c = AddClient(Client::kTcp, std::move(channel));
        Log(*c, "TCP client connected");
    }
    // The listening socket closes here, on the thread that waited on it.
}

void Simulator::Impl::RefreshFaults(Client& c) {
    uint64_t v = faultsVersion.load();
    if (v == c.faultsVersion) return;
    std::lock_guard<std::mutex> lock(faultsMutex);
    c.faults = faults;
    c.faultsVersion = v;
}

void Simulator::Impl::Flush(Client& c) {
    while (c.Pending() > 0) {
        size_t count = c.Pending();
        if (c.faults.fragment) count = std::min<size_t>(count, 1 + c.rng.Below(16));
        long n = c.channel->Write(c.out.data() + c.outPos, count);
        if (n < 0) {
            c.done = true;
            break;
        }
        if (n == 0) break;  // no room now: the loop waits for it
        c.outPos += static_cast<size_t>(n);
        if (c.faults.fragment && c.Pending() > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (c.outPos == c.out.size()) {
        c.out.clear();
        c.outPos = 0;
    } else if (c.outPos > (1u << 20)) {
        c.out.erase(c.out.begin(), c.out.begin() + static_cast<long>(c.outPos));
        c.outPos = 0;
    }
}

void Simulator::Impl::ReadInput(Client& c) {
    uint8_t buffer[65536];
    for (int reads = 0; reads < 16 && !c.done; ++reads) {
        long n = c.channel->Read(buffer, sizeof buffer);
        if (n > 0) {
            c.cutter.Feed(buffer, static_cast<size_t>(n),
                          [&](const uint8_t* frame, size_t size) { HandleFrame(c, frame, size); });
            continue;
        }
        if (n < 0) {
            c.done = true;
            Log(c, "client disconnected");
        }
        return;
    }
}

int Simulator::Impl::PollTimeout(Client& c, int64_t now) {
    int64_t due = -1;
    auto consider = [&](int64_t at) {
        if (due < 0 || at < due) due = at;
    };
    if (options.keepAliveSeconds > 0) consider(c.nextKeepAlive);
    if (c.inventory) {
        if (c.stream.Empty()) {
            consider(now + 100000);  // look again for tags that appear
        } else if (options.rate > 0) {
            auto at =
                c.inventoryStart +
                static_cast<int64_t>(static_cast<double>(c.stream.Produced()) * 1e6 / options.rate);
            consider(at);
        }
    }
    if (due < 0) return -1;
    int64_t wait = due - now;
    if (wait <= 0) return 0;
    return static_cast<int>(std::min<int64_t>((wait + 999) / 1000, 60000));
}

void Simulator::Impl::ClientLoop(Client& c) {
    RefreshFaults(c);
    c.nextKeepAlive = SteadyMicros() + static_cast<int64_t>(options.keepAliveSeconds) * 1000000;
    while (!stopping && !c.done && !c.detached) {
        RefreshFaults(c);
        int64_t now = SteadyMicros();
        if (options.keepAliveSeconds > 0 && now >= c.nextKeepAlive) {
            SendKeepAlive(c);
            c.nextKeepAlive = now + static_cast<int64_t>(options.keepAliveSeconds) * 1000000;
        }
        if (c.inventory && c.Pending() < kLowWater) {
            size_t room = kBatchBytes / std::max<size_t>(c.stream.LargestFrame(), 16);
            if (options.rate > 0) {
                double elapsed = static_cast<double>(now - c.inventoryStart) / 1e6;
                auto allowed = static_cast<uint64_t>(std::floor(elapsed * options.rate)) + 1;
                uint64_t sent = c.stream.Produced();
                room = allowed > sent ? std::min<uint64_t>(room, allowed - sent) : 0;
            }
            if (room > 0) Produce(c, room, false);
        }
        if (c.Pending() > 0) Flush(c);
        if (c.done) break;

        int timeout = PollTimeout(c, SteadyMicros());
        bool streaming = c.inventory && !c.stream.Empty() && options.rate <= 0;
        if (streaming && c.Pending() < kLowWater) timeout = 0;
        Readiness ready = c.channel->Wait(stopSignal, c.Pending() > 0, timeout);
        if (ready.stopped) break;
        if (ready.input) ReadInput(c);
    }
    c.done = true;
    // A link's channel stays: other threads may still push input into it.
    if (c.kind != Client::kLink) {
        c.channel->Shutdown();
        c.channel.reset();
    }
}

// --- faults and frames out ----------------------------------------------------

void Simulator::Impl::Emit(Client& c, msg::Id id, bool upload, const std::vector<uint8_t>& data) {
    if (c.faults.silent) return;
    FrameSpoiler* spoiler = c.Spoiler();
    if (spoiler) {
        size_t at = c.out.size();
        c.out.resize(at + FrameSpoiler::kMaxPrefix);
        c.out.resize(at + spoiler->Prefix(c.out.data() + at));
    }
    size_t frameAt = c.out.size();
    AppendFrame(c.out, id, upload, data);
    if (spoiler) spoiler->Damage(c.out.data() + frameAt, c.out.size() - frameAt);
}

void Simulator::Impl::Reply(Client& c, msg::Id id, const std::vector<uint8_t>& data) {
    if (c.faults.silent) {
        Log(c, "reply %d/%02X suppressed (silent)", id.type, id.mid);
        return;
    }
    if (c.rng.Chance(c.faults.dropReplies)) {
        Log(c, "reply %d/%02X dropped (fault)", id.type, id.mid);
        return;
    }
    if (c.faults.delayMs > 0) {
        Flush(c);
        stopSignal.Wait(c.faults.delayMs);
    }
    Log(c, "-> reply %d/%02X %s", id.type, id.mid, HexOf(data.data(), data.size(), 48).c_str());
    Emit(c, id, false, data);
}

void Simulator::Impl::SendKeepAlive(Client& c) {
    uint32_t counter = ++c.keepAliveCounter;
    c.keepAlivesOut.push_back(counter);
    if (c.keepAlivesOut.size() > 64) c.keepAlivesOut.pop_front();
    std::vector<uint8_t> data;
    Put32(data, counter);
    Log(c, "-> keep-alive %u", counter);
    Emit(c, msg::KeepAlive::kId, true, data);
}

// --- requests -------------------------------------------------------------

void Simulator::Impl::HandleFrame(Client& c, const uint8_t* bytes, size_t size) {
    {
        std::lock_guard<std::mutex> lock(framesMutex);
        frames.emplace_back(bytes, bytes + size);
    }
    RefreshFaults(c);
    BaseFrame frame(bytes, static_cast<int>(size));
    const msg::Id id{static_cast<uint8_t>(frame.GetType()), frame.GetMid()};
    const uint8_t* d = nullptr;
    size_t n = static_cast<size_t>(frame.GetData(&d));
    if (!frame.CheckCrc()) {
        Log(c, "<- %d/%02X bad CRC, dropped", id.type, id.mid);
        return;
    }
    Log(c, "<- %d/%02X %s %s", id.type, id.mid, RequestName(id), HexOf(d, n, 48).c_str());
    if (id == msg::KeepAlive::kId) {
        HandleKeepAliveAnswer(c, d, n);
        return;
    }
    if (id == msg::ReadEpc::kId || id == msg::Read6B::kId) {
        StartInventory(c, id, d, n);
    } else if (id == msg::StopRead::kId) {
        bool running = c.inventory;
        c.inventory = false;
        Reply(c, id, {kOk});
        if (running) StopInventory(c, kEndStopped);
    } else {
        Reply(c, id, RunDeviceCommand(id, d, n));
    }
    if (c.kind == Client::kTcp && c.rng.Chance(c.faults.dropConnection)) {
        Flush(c);
        Log(c, "dropping the connection (fault)");
        c.done = true;
    }
}

void Simulator::Impl::HandleKeepAliveAnswer(Client& c, const uint8_t* data, size_t size) {
    bool good = false;
    if (size >= 4) {
        uint32_t echo =
            (static_cast<uint32_t>(data[0]) << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
        for (auto it = c.keepAlivesOut.begin(); it != c.keepAlivesOut.end(); ++it) {
            if (*it == echo) {
                good = true;
                c.keepAlivesOut.erase(it);
                break;
            }
        }
    }
    (good ? keepAliveGood : keepAliveBad)++;
}

std::vector<uint8_t> Simulator::Impl::RunDeviceCommand(msg::Id id, const uint8_t* d, size_t n) {
    std::lock_guard<std::mutex> lock(deviceMutex);
    int64_t now = DeviceMicros();
    device.clockSeconds = static_cast<uint32_t>(now / 1000000);
    device.clockMicros = static_cast<uint32_t>(now % 1000000);
    auto runSeconds = static_cast<uint32_t>((SteadyMicros() - startMicros) / 1000000);
    CommandResult result = RunCommand(device, id, d, n, runSeconds);
    if (result.clockSet)
        clockOffset = static_cast<int64_t>(device.clockSeconds) * 1000000 + device.clockMicros -
                      SteadyMicros();
    if (result.tagsChanged) ++version;
    return std::move(result.reply);
}

void Simulator::Impl::StartInventory(Client& c, msg::Id id, const uint8_t* d, size_t n) {
    InventoryRequest request;
    ReportPlan plan;
    uint64_t planVersion = 0;
    Status status;
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        status = AcceptInventory(device, id, d, n, c.inventory, &request);
        if (status == kOk) {
            plan = BuildPlan(device, request, options.numberReports);
            planVersion = version.load();
        }
    }
    Reply(c, id, {static_cast<uint8_t>(status)});
    if (status != kOk) return;
    c.stream.Start(request, std::move(plan), planVersion);
    c.inventoryStart = SteadyMicros();
    Log(c, "%s inventory, %llu reports a cycle", request.mode ? "continuous" : "single",
        static_cast<unsigned long long>(c.stream.CycleLength()));
    if (request.mode == 0) {
        Produce(c, c.stream.CycleLength(), true);
        StopInventory(c, kEndFinished);
    } else {
        c.inventory = true;
    }
}

void Simulator::Impl::StopInventory(Client& c, uint8_t reason) {
    c.inventory = false;
    Log(c, "-> read end (%s) after %llu reports", reason == kEndStopped ? "stopped" : "finished",
        static_cast<unsigned long long>(c.stream.Produced()));
    // One data byte, the reason: a frame of only 7 bytes may wait in a
    // receiver that starts extracting only at 8 held bytes.
    Emit(c, msg::ReadEnd::kId, true, {reason});
}

size_t Simulator::Impl::Produce(Client& c, size_t maxReports, bool oneCycle) {
    if (c.faults.silent) return 0;
    if (!oneCycle && c.stream.Stale(version.load())) {
        std::lock_guard<std::mutex> lock(deviceMutex);
        c.stream.Replan(BuildPlan(device, c.stream.Request(), options.numberReports),
                        version.load());
    }
    return c.stream.Produce(c.out, maxReports, oneCycle, version.load(), DeviceMicros(), c.sequence,
                            c.Spoiler());
}

// --- Simulator --------------------------------------------------------------

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Simulator::~Simulator() {
    Stop();
}

int Simulator::ListenTcp(const std::string& address, int port) {
    std::lock_guard<std::mutex> lock(impl_->clientsMutex);
    if (impl_->listenPort >= 0 || impl_->stopping) return -1;
    std::unique_ptr<Listener> listener = zarn::sim::ListenTcp(address, port);
    if (!listener) return -1;
    impl_->listenAddress = address;
    impl_->listenPort = listener->Port();
    impl_->acceptThread = std::thread([impl = impl_.get(), l = std::move(listener)]() mutable {
        impl->AcceptLoop(std::move(l));
    });
    return impl_->listenPort;
}

std::string Simulator::TcpConnectString() const {
    std::lock_guard<std::mutex> lock(impl_->clientsMutex);
    if (impl_->listenPort < 0) return "";
    return impl_->listenAddress + ":" + std::to_string(impl_->listenPort);
}

std::string Simulator::OpenPty() {
    if (impl_->stopping) return "";
    std::string path;
    std::unique_ptr<Channel> channel = zarn::sim::OpenPty(&path);
    if (!channel) return "";
    auto c = impl_->AddClient(Client::kPty, std::move(channel));
    return c->done ? "" : path;
}

namespace {

class LinkImpl : public Simulator::Link {
public:
    explicit LinkImpl(std::shared_ptr<Client> client) : client_(std::move(client)) {}
    // Ends the link's thread, so `output` is never called after the link is
    // gone; safe from inside `output` and after the simulator was destroyed.
    ~LinkImpl() override {
        client_->detached = true;
        client_->link->Wake();
        JoinClientThread(*client_);
    }
    void Input(const uint8_t* bytes, size_t count) override {
        if (client_->done || bytes == nullptr || count == 0) return;
        client_->link->Push(bytes, count);
    }

private:
    std::shared_ptr<Client> client_;
};

}  // namespace

std::shared_ptr<Simulator::Link> Simulator::Attach(
    std::function<void(const uint8_t*, size_t)> output) {
    auto channel = std::make_unique<LinkChannel>(std::move(output));
    LinkChannel* link = channel.get();
    auto c = impl_->AddClient(Client::kLink, std::move(channel), link);
    // The link joins its thread when dropped; the Client outlives both.
    return std::make_shared<LinkImpl>(c);
}

void Simulator::Stop() {
    {
        std::lock_guard<std::mutex> lock(impl_->clientsMutex);
        if (impl_->stopping.exchange(true)) return;
    }
    impl_->stopSignal.Signal();
    if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
    std::vector<std::shared_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> lock(impl_->clientsMutex);
        clients = impl_->clients;
    }
    for (auto& c : clients) JoinClientThread(*c);
}

std::vector<std::vector<uint8_t>> Simulator::ReceivedFrames() const {
    std::lock_guard<std::mutex> lock(impl_->framesMutex);
    return impl_->frames;
}

void Simulator::ClearReceivedFrames() {
    std::lock_guard<std::mutex> lock(impl_->framesMutex);
    impl_->frames.clear();
}

int Simulator::BadKeepAliveAnswers() const {
    return impl_->keepAliveBad;
}
int Simulator::KeepAliveAnswers() const {
    return impl_->keepAliveGood;
}

void Simulator::WithDevice(const std::function<void(DeviceState&)>& body) {
    std::lock_guard<std::mutex> lock(impl_->deviceMutex);
    DeviceState& device = impl_->device;
    int64_t now = impl_->DeviceMicros();
    uint32_t seconds = static_cast<uint32_t>(now / 1000000);
    uint32_t micros = static_cast<uint32_t>(now % 1000000);
    device.clockSeconds = seconds;
    device.clockMicros = micros;
    body(device);
    if (device.clockSeconds != seconds || device.clockMicros != micros)
        impl_->clockOffset = static_cast<int64_t>(device.clockSeconds) * 1000000 +
                             device.clockMicros - SteadyMicros();
    ++impl_->version;
}

void Simulator::SetFaults(const Faults& faults) {
    std::lock_guard<std::mutex> lock(impl_->faultsMutex);
    impl_->faults = faults;
    ++impl_->faultsVersion;
}

}  // namespace zarn::sim
