// The reader simulator's protocol server. Every client (TCP connection,
// pseudo-terminal, in-process link) has one thread that reads its requests,
// answers them, streams its inventory and sends its keep-alives; the device
// state is shared under one mutex. The threads sleep in poll() until bytes
// arrive, the link can take more, a report or keep-alive falls due, or the
// simulator stops (one eventfd, written once, wakes them all).
#include "sim/Simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <thread>

#include "protocol/crc16.h"
#include "protocol/frame.h"
#include "sim/SimInternal.h"

namespace zarn::sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMinPower = 0;   // antenna power range, in dBm
constexpr int kMaxPower = 33;
constexpr size_t kLowWater = 64 * 1024;    // refill the output below this
constexpr size_t kBatchBytes = 256 * 1024;  // reports appended per refill
constexpr uint8_t kEndFinished = 0;  // read-end data: the single inventory is done
constexpr uint8_t kEndStopped = 1;   // read-end data: stopped by request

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

const char* RequestName(int type, uint8_t mid) {
    switch ((type << 8) | mid) {
        case 0x100: return "query reader info";
        case 0x101: return "query baseband";
        case 0x106: return "query MAC";
        case 0x110: return "set clock";
        case 0x111: return "query clock";
        case 0x112: return "keep-alive answer";
        case 0x533: return "query serial";
        case 0x201: return "set power";
        case 0x202: return "query power";
        case 0x210: return "read EPC";
        case 0x211: return "write";
        case 0x212: return "lock";
        case 0x240: return "read 6B";
        case 0x2FF: return "stop";
        default: return "unknown";
    }
}

}  // namespace

struct Client {
    enum Kind { kTcp, kPty, kLink } kind = kTcp;
    int id = 0;
    int fd = -1;         // socket or pty master
    int ptySlave = -1;   // held open so the master never sees a hang-up
    int kickFd = -1;     // link: wakes the thread when input arrives
    std::function<void(const uint8_t*, size_t)> output;  // link
    std::mutex inputMutex;
    std::vector<uint8_t> input;  // link input not yet handled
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
    bool faultsOnFrames = false;

    bool inventory = false;  // a continuous inventory runs
    InventoryRequest request;
    ReportPlan plan;
    uint64_t planVersion = 0;
    size_t cursor = 0;
    uint64_t round = 0;
    uint64_t sentThisInventory = 0;
    int64_t inventoryStart = 0;
    uint32_t sequence = 0;  // numbered reports

    uint32_t keepAliveCounter = 0;
    std::deque<uint32_t> keepAlivesOut;
    int64_t nextKeepAlive = 0;

    ~Client() {
        if (fd >= 0) close(fd);
        if (ptySlave >= 0) close(ptySlave);
        if (kickFd >= 0) close(kickFd);
    }
    size_t Pending() const { return out.size() - outPos; }
};

struct Simulator::Impl {
    Options options;
    int64_t startMicros = SteadyMicros();

    mutable std::mutex deviceMutex;
    DeviceState device;
    std::atomic<uint64_t> version{1};
    std::atomic<int64_t> clockOffset{0};  // device clock minus steady clock, in µs

    mutable std::mutex framesMutex;
    std::vector<std::vector<uint8_t>> frames;
    std::atomic<int> keepAliveGood{0};
    std::atomic<int> keepAliveBad{0};

    std::mutex faultsMutex;
    Faults faults;
    std::atomic<uint64_t> faultsVersion{0};

    int stopFd = -1;
    std::atomic<bool> stopping{false};
    std::mutex logMutex;

    int listenFd = -1;
    std::string listenAddress;
    int listenPort = -1;
    std::thread acceptThread;

    std::mutex clientsMutex;
    std::vector<std::shared_ptr<Client>> clients;
    int nextClientId = 1;

    explicit Impl(Options o);
    ~Impl();

    int64_t DeviceMicros() const { return SteadyMicros() + clockOffset.load(); }
    void Log(const Client& c, const char* format, ...) __attribute__((format(printf, 3, 4)));

    std::shared_ptr<Client> AddClient(Client::Kind kind, int fd);
    void StartClient(const std::shared_ptr<Client>& c);
    void JoinClient(Client& c);
    void AcceptLoop();
    void ClientLoop(Client& c);
    void ReadInput(Client& c);
    void Flush(Client& c);
    void RefreshFaults(Client& c);
    void Emit(Client& c, uint8_t control, uint8_t mid, const std::vector<uint8_t>& data);
    void Reply(Client& c, int type, uint8_t mid, const std::vector<uint8_t>& data);
    void WaitMs(int ms);
    void HandleFrame(Client& c, const uint8_t* bytes, size_t size);
    void HandleKeepAliveAnswer(Client& c, const uint8_t* data, size_t size);
    std::vector<uint8_t> HandleManagement(int type, uint8_t mid, const uint8_t* d, size_t n);
    void HandleRead(Client& c, uint8_t mid, const uint8_t* d, size_t n);
    uint8_t HandleWrite(const uint8_t* d, size_t n);
    uint8_t HandleLock(const uint8_t* d, size_t n);
    // The tags a write or lock addresses: seen by a requested antenna that
    // is connected, and selected by the match. deviceMutex held.
    Status SelectTags(uint32_t antennas, const Match& match, std::vector<Gen2Tag*>* selected);
    void StopInventory(Client& c, uint8_t reason);
    size_t Generate(Client& c, size_t maxReports, bool singleRound);
    void SendKeepAlive(Client& c);
    int PollTimeout(Client& c, int64_t now);
};

Simulator::Impl::Impl(Options o) : options(std::move(o)) {
    stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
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

Simulator::Impl::~Impl() {
    if (stopFd >= 0) close(stopFd);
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

// --- clients and transports ---------------------------------------------

std::shared_ptr<Client> Simulator::Impl::AddClient(Client::Kind kind, int fd) {
    auto c = std::make_shared<Client>();
    c->kind = kind;
    c->fd = fd;
    std::lock_guard<std::mutex> lock(clientsMutex);
    c->id = nextClientId++;
    c->rng = Rng(options.seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(c->id));
    // Reap the clients whose links have gone.
    for (auto it = clients.begin(); it != clients.end();) {
        if ((*it)->done && (*it)->kind == Client::kTcp) {
            JoinClient(**it);
            it = clients.erase(it);
        } else {
            ++it;
        }
    }
    clients.push_back(c);
    return c;
}

void Simulator::Impl::StartClient(const std::shared_ptr<Client>& c) {
    Client* raw = c.get();
    c->thread = std::thread([this, raw] { ClientLoop(*raw); });
}

static void JoinClientThread(Client& c) {
    std::lock_guard<std::mutex> lock(c.joinMutex);
    if (c.thread.joinable() && c.thread.get_id() != std::this_thread::get_id()) c.thread.join();
}

void Simulator::Impl::JoinClient(Client& c) { JoinClientThread(c); }

void Simulator::Impl::AcceptLoop() {
    while (!stopping) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (stopping || (fds[1].revents & POLLIN)) break;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = AddClient(Client::kTcp, fd);
        Log(*c, "TCP client connected");
        StartClient(c);
    }
}

void Simulator::Impl::WaitMs(int ms) {
    pollfd p = {stopFd, POLLIN, 0};
    poll(&p, 1, ms);
}

void Simulator::Impl::RefreshFaults(Client& c) {
    uint64_t v = faultsVersion.load();
    if (v == c.faultsVersion) return;
    std::lock_guard<std::mutex> lock(faultsMutex);
    c.faults = faults;
    c.faultsVersion = v;
    c.faultsOnFrames = c.faults.corruptCrc > 0 || c.faults.garbage > 0;
}

void Simulator::Impl::Flush(Client& c) {
    while (c.Pending() > 0) {
        size_t count = c.Pending();
        if (c.faults.fragment) count = std::min<size_t>(count, 1 + c.rng.Below(16));
        const uint8_t* from = c.out.data() + c.outPos;
        if (c.kind == Client::kLink) {
            if (c.output) c.output(from, count);
            c.outPos += count;
        } else {
            ssize_t n = c.kind == Client::kTcp ? send(c.fd, from, count, MSG_NOSIGNAL)
                                               : write(c.fd, from, count);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                if (c.kind == Client::kTcp) c.done = true;
                break;
            }
            c.outPos += static_cast<size_t>(n);
        }
        if (c.faults.fragment && c.Pending() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (c.outPos == c.out.size()) {
        c.out.clear();
        c.outPos = 0;
    } else if (c.outPos > (1u << 20)) {
        c.out.erase(c.out.begin(), c.out.begin() + static_cast<long>(c.outPos));
        c.outPos = 0;
    }
}

void Simulator::Impl::Emit(Client& c, uint8_t control, uint8_t mid,
                           const std::vector<uint8_t>& data) {
    if (c.faults.silent) return;
    if (c.rng.Chance(c.faults.garbage)) {
        size_t count = 1 + c.rng.Below(8);
        for (size_t i = 0; i < count; ++i) {
            uint8_t b = static_cast<uint8_t>(c.rng.Next());
            c.out.push_back(b == 0xAA ? 0x55 : b);
        }
    }
    AppendFrame(c.out, control, mid, data);
    if (c.rng.Chance(c.faults.corruptCrc)) c.out.back() ^= 0x5A;
}

void Simulator::Impl::Reply(Client& c, int type, uint8_t mid, const std::vector<uint8_t>& data) {
    if (c.faults.silent) {
        Log(c, "reply %d/%02X suppressed (silent)", type, mid);
        return;
    }
    if (c.rng.Chance(c.faults.dropReplies)) {
        Log(c, "reply %d/%02X dropped (fault)", type, mid);
        return;
    }
    if (c.faults.delayMs > 0) {
        Flush(c);
        WaitMs(c.faults.delayMs);
    }
    Log(c, "-> reply %d/%02X %s", type, mid, HexOf(data.data(), data.size(), 48).c_str());
    Emit(c, static_cast<uint8_t>(type), mid, data);
}

void Simulator::Impl::SendKeepAlive(Client& c) {
    uint32_t counter = ++c.keepAliveCounter;
    c.keepAlivesOut.push_back(counter);
    if (c.keepAlivesOut.size() > 64) c.keepAlivesOut.pop_front();
    std::vector<uint8_t> data;
    Put32(data, counter);
    Log(c, "-> keep-alive %u", counter);
    Emit(c, kUploadBit | 1, 0x12, data);
}

void Simulator::Impl::ReadInput(Client& c) {
    uint8_t buffer[65536];
    auto feed = [&](const uint8_t* bytes, size_t count) {
        c.cutter.Feed(bytes, count,
                      [&](const uint8_t* frame, size_t size) { HandleFrame(c, frame, size); });
    };
    if (c.kind == Client::kLink) {
        uint64_t ignored;
        [[maybe_unused]] ssize_t r = read(c.kickFd, &ignored, sizeof ignored);
        std::vector<uint8_t> input;
        {
            std::lock_guard<std::mutex> lock(c.inputMutex);
            input.swap(c.input);
        }
        if (!input.empty()) feed(input.data(), input.size());
        return;
    }
    for (int reads = 0; reads < 16 && !c.done; ++reads) {
        ssize_t n = read(c.fd, buffer, sizeof buffer);
        if (n > 0) {
            feed(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (c.kind == Client::kTcp) {
            c.done = true;
            Log(c, "TCP client disconnected");
        }
        return;  // pty: the serial side closed; keep serving
    }
}

int Simulator::Impl::PollTimeout(Client& c, int64_t now) {
    int64_t due = -1;
    auto consider = [&](int64_t at) {
        if (due < 0 || at < due) due = at;
    };
    if (options.keepAliveSeconds > 0) consider(c.nextKeepAlive);
    if (c.inventory) {
        if (c.plan.entries.empty()) {
            consider(now + 100000);  // look again for tags that appear
        } else if (options.rate > 0) {
            auto at = c.inventoryStart +
                      static_cast<int64_t>(static_cast<double>(c.sentThisInventory) * 1e6 / options.rate);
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
            size_t room = kBatchBytes / std::max<size_t>(c.plan.largest, 16);
            if (options.rate > 0) {
                double elapsed = static_cast<double>(now - c.inventoryStart) / 1e6;
                auto allowed = static_cast<uint64_t>(std::floor(elapsed * options.rate)) + 1;
                room = allowed > c.sentThisInventory
                           ? std::min<uint64_t>(room, allowed - c.sentThisInventory)
                           : 0;
            }
            if (room > 0) Generate(c, room, false);
        }
        if (c.Pending() > 0) Flush(c);
        if (c.done) break;

        pollfd fds[2];
        fds[0] = {c.kind == Client::kLink ? c.kickFd : c.fd, POLLIN, 0};
        if (c.Pending() > 0 && c.kind != Client::kLink) fds[0].events |= POLLOUT;
        fds[1] = {stopFd, POLLIN, 0};
        int timeout = PollTimeout(c, SteadyMicros());
        bool streaming = c.inventory && !c.plan.entries.empty() && options.rate <= 0;
        if (streaming && c.Pending() < kLowWater) timeout = 0;
        int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (fds[1].revents & POLLIN) break;
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            if (c.kind == Client::kPty && (fds[0].revents & POLLHUP) && !(fds[0].revents & POLLIN))
                WaitMs(20);
            else
                ReadInput(c);
        }
    }
    c.done = true;
    if (c.kind == Client::kTcp && c.fd >= 0) shutdown(c.fd, SHUT_RDWR);
}

// --- requests -------------------------------------------------------------

void Simulator::Impl::HandleFrame(Client& c, const uint8_t* bytes, size_t size) {
    {
        std::lock_guard<std::mutex> lock(framesMutex);
        frames.emplace_back(bytes, bytes + size);
    }
    RefreshFaults(c);
    BaseFrame frame(bytes, static_cast<int>(size));
    int type = frame.GetType();
    uint8_t mid = frame.GetMid();
    const uint8_t* d = nullptr;
    size_t n = static_cast<size_t>(frame.GetData(&d));
    if (!frame.CheckCrc()) {
        Log(c, "<- %d/%02X bad CRC, dropped", type, mid);
        return;
    }
    Log(c, "<- %d/%02X %s %s", type, mid, RequestName(type, mid), HexOf(d, n, 48).c_str());
    if (type == 1 && mid == 0x12) {
        HandleKeepAliveAnswer(c, d, n);
        return;
    }
    if (type == 2 && (mid == 0x10 || mid == 0x40)) {
        HandleRead(c, mid, d, n);
    } else if (type == 2 && mid == 0xFF) {
        bool running = c.inventory;
        c.inventory = false;
        Reply(c, 2, 0xFF, {kOk});
        if (running) StopInventory(c, kEndStopped);
    } else if (type == 2 && mid == 0x11) {
        Reply(c, 2, 0x11, {HandleWrite(d, n)});
    } else if (type == 2 && mid == 0x12) {
        Reply(c, 2, 0x12, {HandleLock(d, n)});
    } else {
        Reply(c, type, mid, HandleManagement(type, mid, d, n));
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
        uint32_t echo = (static_cast<uint32_t>(data[0]) << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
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

std::vector<uint8_t> Simulator::Impl::HandleManagement(int type, uint8_t mid, const uint8_t* d,
                                                       size_t n) {
    std::vector<uint8_t> r;
    std::lock_guard<std::mutex> lock(deviceMutex);
    const Identity& id = device.identity;
    switch ((type << 8) | mid) {
        case 0x100: {
            r.assign(id.version, id.version + 4);
            size_t length = std::min<size_t>(id.model.size(), 256);
            r.push_back(static_cast<uint8_t>(length >> 8));
            r.push_back(static_cast<uint8_t>(length));
            r.insert(r.end(), id.model.begin(), id.model.begin() + static_cast<long>(length));
            Put32(r, static_cast<uint32_t>((SteadyMicros() - startMicros) / 1000000));
            return r;
        }
        case 0x101: return {id.baseband, id.baseband + 4};
        case 0x106: return {id.mac, id.mac + 6};
        case 0x533: {
            size_t length = std::min<size_t>(id.serial.size(), 1024);
            return {id.serial.begin(), id.serial.begin() + static_cast<long>(length)};
        }
        case 0x110: {
            if (n < 8) return {kBadRequest};
            uint32_t s = (static_cast<uint32_t>(d[0]) << 24) | (d[1] << 16) | (d[2] << 8) | d[3];
            uint32_t us = (static_cast<uint32_t>(d[4]) << 24) | (d[5] << 16) | (d[6] << 8) | d[7];
            if (us >= 1000000) return {kOutOfRange};
            clockOffset = static_cast<int64_t>(s) * 1000000 + us - SteadyMicros();
            return {kOk};
        }
        case 0x111: {
            int64_t now = DeviceMicros();
            Put32(r, static_cast<uint32_t>(now / 1000000));
            Put32(r, static_cast<uint32_t>(now % 1000000));
            return r;
        }
        case 0x201: {
            if (n % 2 != 0) return {kBadRequest};
            for (size_t i = 0; i < n; i += 2) {
                int antenna = d[i];
                if (antenna < 1 || antenna > 24 || !(device.connectedAntennas & (1u << (antenna - 1))))
                    return {kOutOfRange};
                if (d[i + 1] < kMinPower || d[i + 1] > kMaxPower) return {kOutOfRange};
            }
            for (size_t i = 0; i < n; i += 2) device.power[d[i] - 1] = d[i + 1];
            return {kOk};
        }
        case 0x202:
            for (int a = 0; a < 24; ++a) {
                if (!(device.connectedAntennas & (1u << a))) continue;
                r.push_back(static_cast<uint8_t>(a + 1));
                r.push_back(static_cast<uint8_t>(device.power[a]));
            }
            return r;
        default: return {kBadRequest};
    }
}

void Simulator::Impl::HandleRead(Client& c, uint8_t mid, const uint8_t* d, size_t n) {
    InventoryRequest request;
    Status status = mid == 0x10 ? ParseReadEpc(d, n, &request) : ParseRead6B(d, n, &request);
    if (status == kOk && request.mode > 1) status = kBadRequest;
    if (status == kOk && c.inventory) status = kBusy;
    if (status == kOk) {
        std::lock_guard<std::mutex> lock(deviceMutex);
        if ((request.antennas & device.connectedAntennas) == 0) {
            status = kOutOfRange;
        } else {
            c.plan = BuildPlan(device, request, options.numberReports);
            c.planVersion = version.load();
        }
    }
    Reply(c, 2, mid, {static_cast<uint8_t>(status)});
    if (status != kOk) return;
    c.request = request;
    c.cursor = 0;
    c.round = 0;
    c.sentThisInventory = 0;
    c.inventoryStart = SteadyMicros();
    Log(c, "%s inventory of %zu tags", request.mode ? "continuous" : "single", c.plan.entries.size());
    if (request.mode == 0) {
        Generate(c, c.plan.entries.size(), true);
        StopInventory(c, kEndFinished);
    } else {
        c.inventory = true;
    }
}

void Simulator::Impl::StopInventory(Client& c, uint8_t reason) {
    c.inventory = false;
    Log(c, "-> read end (%s) after %llu reports", reason == kEndStopped ? "stopped" : "finished",
        static_cast<unsigned long long>(c.sentThisInventory));
    // One data byte, the reason: a frame of only 7 bytes may wait in a
    // receiver that starts extracting only at 8 held bytes.
    Emit(c, kUploadBit | 2, 0x01, {reason});
}

size_t Simulator::Impl::Generate(Client& c, size_t maxReports, bool singleRound) {
    if (c.faults.silent) return 0;
    if (!singleRound && c.cursor == 0 && version.load() != c.planVersion) {
        std::lock_guard<std::mutex> lock(deviceMutex);
        c.plan = BuildPlan(device, c.request, options.numberReports);
        c.planVersion = version.load();
    }
    const ReportPlan& plan = c.plan;
    if (plan.entries.empty() || maxReports == 0) return 0;
    int64_t now = DeviceMicros();
    uint8_t stamp[8];
    uint32_t seconds = static_cast<uint32_t>(now / 1000000), micros = static_cast<uint32_t>(now % 1000000);
    for (int i = 0; i < 4; ++i) {
        stamp[i] = static_cast<uint8_t>(seconds >> (24 - 8 * i));
        stamp[4 + i] = static_cast<uint8_t>(micros >> (24 - 8 * i));
    }
    size_t at = c.out.size();
    c.out.resize(at + maxReports * (plan.largest + (c.faultsOnFrames ? 8 : 0)));
    uint8_t* base = c.out.data();
    const uint8_t* arena = plan.arena.data();
    size_t produced = 0;
    while (produced < maxReports) {
        const ReportPlan::Entry& e = plan.entries[c.cursor];
        if (c.faultsOnFrames && c.rng.Chance(c.faults.garbage)) {
            size_t count = 1 + c.rng.Below(8);
            for (size_t i = 0; i < count; ++i) {
                uint8_t b = static_cast<uint8_t>(c.rng.Next());
                base[at++] = b == 0xAA ? 0x55 : b;
            }
        }
        uint8_t* f = base + at;
        std::memcpy(f, arena + e.offset, e.size);
        f[e.antennaAt] = e.antennas[c.round % e.antennaCount];
        if (e.sequenceBytes) {
            uint32_t seq = c.sequence++;
            for (int i = 0; i < e.sequenceBytes; ++i)
                f[e.sequenceAt + i] = static_cast<uint8_t>(seq >> (8 * (e.sequenceBytes - 1 - i)));
        }
        if (e.timeAt) std::memcpy(f + e.timeAt, stamp, 8);
        uint16_t crc = Crc16(f + 1, e.size - 3u);
        f[e.size - 2] = static_cast<uint8_t>(crc >> 8);
        f[e.size - 1] = static_cast<uint8_t>(crc);
        if (c.faultsOnFrames && c.rng.Chance(c.faults.corruptCrc)) f[e.size - 1] ^= 0x5A;
        at += e.size;
        ++produced;
        if (++c.cursor == plan.entries.size()) {
            c.cursor = 0;
            ++c.round;
            if (singleRound) break;
            if (version.load() != c.planVersion) break;  // rebuild before the next round
        }
    }
    c.out.resize(at);
    c.sentThisInventory += produced;
    return produced;
}

namespace {

// Reads the optional parameters of write and lock requests.
Status ParseAccessParams(const uint8_t* d, size_t n, size_t i, uint32_t* antennas, Match* match,
                         bool* hasPassword, uint8_t password[4], uint8_t* option) {
    while (i < n) {
        uint8_t id = d[i];
        size_t left = n - i - 1;
        const uint8_t* v = d + i + 1;
        if (id == 0x04) {
            if (left < 2) return kBadRequest;
            *antennas |= (static_cast<uint32_t>(v[0]) << 16) | (static_cast<uint32_t>(v[1]) << 8);
            i += 3;
        } else if (id == 0x01) {
            if (left < 2) return kBadRequest;
            size_t length = (static_cast<size_t>(v[0]) << 8) | v[1];
            if (left < 2 + length || !ParseMatch(v + 2, length, match)) return kBadRequest;
            i += 3 + length;
        } else if (id == 0x02) {
            if (left < 4) return kBadRequest;
            *hasPassword = true;
            std::memcpy(password, v, 4);
            i += 5;
        } else if (id == 0x03 && option != nullptr) {
            if (left < 1) return kBadRequest;
            *option = v[0];
            i += 2;
        } else {
            return kBadRequest;
        }
    }
    return kOk;
}

bool AccessPasswordZero(const Gen2Tag& tag) {
    return tag.reserved.size() < 8 ||
           (tag.reserved[4] | tag.reserved[5] | tag.reserved[6] | tag.reserved[7]) == 0;
}

bool PasswordMatches(const Gen2Tag& tag, const uint8_t password[4]) {
    return tag.reserved.size() >= 8 && std::memcmp(tag.reserved.data() + 4, password, 4) == 0;
}

std::vector<uint8_t>& Bank(Gen2Tag& tag, int bank) {
    switch (bank) {
        case 0: return tag.reserved;
        case 1: return tag.epcBank;
        case 2: return tag.tid;
        default: return tag.user;
    }
}

}  // namespace

Status Simulator::Impl::SelectTags(uint32_t antennas, const Match& match,
                                   std::vector<Gen2Tag*>* selected) {
    uint32_t visible = antennas & device.connectedAntennas;
    if (visible == 0) return kOutOfRange;
    for (Gen2Tag& tag : device.tags)
        if ((tag.antennas & visible) && Matches(tag, match)) selected->push_back(&tag);
    return selected->empty() ? kNoTag : kOk;
}

uint8_t Simulator::Impl::HandleWrite(const uint8_t* d, size_t n) {
    if (n < 6) return kBadRequest;
    uint32_t antennas = d[0];
    int bank = d[1];
    size_t start = static_cast<size_t>((d[2] << 8) | d[3]);
    size_t count = static_cast<size_t>((d[4] << 8) | d[5]);
    if (n < 6 + count || count % 2 != 0) return kBadRequest;
    const uint8_t* payload = d + 6;
    Match match;
    bool hasPassword = false;
    uint8_t password[4] = {}, option = 0;
    Status s = ParseAccessParams(d, n, 6 + count, &antennas, &match, &hasPassword, password, &option);
    if (s != kOk) return s;
    if (bank > 3) return kOutOfRange;
    std::lock_guard<std::mutex> lock(deviceMutex);
    std::vector<Gen2Tag*> selected;
    if (Status found = SelectTags(antennas, match, &selected); found != kOk) return found;
    // All or nothing: every selected tag must accept the write.
    for (Gen2Tag* tag : selected) {
        if (hasPassword && !PasswordMatches(*tag, password)) return kWrongPassword;
        if (start * 2 + count > Bank(*tag, bank).size()) return kOutOfRange;
        int lockState = tag->lock[bank];
        if (lockState == 2) return kLocked;
        if (lockState == 1 && !hasPassword && !AccessPasswordZero(*tag)) return kLocked;
    }
    for (Gen2Tag* tag : selected) {
        std::memcpy(Bank(*tag, bank).data() + start * 2, payload, count);
        if (bank == 1) UpdateStoredCrc(*tag);
    }
    ++version;
    return kOk;
}

uint8_t Simulator::Impl::HandleLock(const uint8_t* d, size_t n) {
    if (n < 3) return kBadRequest;
    uint32_t antennas = d[0];
    int area = d[1], action = d[2];
    Match match;
    bool hasPassword = false;
    uint8_t password[4] = {};
    Status s = ParseAccessParams(d, n, 3, &antennas, &match, &hasPassword, password, nullptr);
    if (s != kOk) return s;
    if (area > 3 || action > 3 || (action == 3 && area != 0)) return kOutOfRange;
    std::lock_guard<std::mutex> lock(deviceMutex);
    std::vector<Gen2Tag*> selected;
    if (Status found = SelectTags(antennas, match, &selected); found != kOk) return found;
    for (Gen2Tag* tag : selected) {
        if (hasPassword ? !PasswordMatches(*tag, password) : !AccessPasswordZero(*tag))
            return kWrongPassword;
        if (tag->lock[area] == 2 && action != 2) return kLocked;
    }
    for (Gen2Tag* tag : selected) {
        tag->lock[area] = static_cast<uint8_t>(action == 3 ? 1 : action);
        if (area == 0) tag->reservedReadLocked = action == 3;
    }
    ++version;
    return kOk;
}

// --- Simulator --------------------------------------------------------------

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Simulator::~Simulator() { Stop(); }

int Simulator::ListenTcp(const std::string& address, int port) {
    if (impl_->listenFd >= 0 || impl_->stopping) return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    impl_->listenFd = fd;
    impl_->listenAddress = address;
    impl_->listenPort = ntohs(addr.sin_port);
    impl_->acceptThread = std::thread([this] { impl_->AcceptLoop(); });
    return impl_->listenPort;
}

std::string Simulator::TcpConnectString() const {
    if (impl_->listenFd < 0) return "";
    return impl_->listenAddress + ":" + std::to_string(impl_->listenPort);
}

std::string Simulator::OpenPty() {
    if (impl_->stopping) return "";
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return "";
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        close(master);
        return "";
    }
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        termios tio{};
        if (tcgetattr(slave, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(slave, TCSANOW, &tio);
        }
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    auto c = impl_->AddClient(Client::kPty, master);
    c->ptySlave = slave;
    impl_->StartClient(c);
    return name;
}

namespace {

class LinkImpl : public Simulator::Link {
public:
    explicit LinkImpl(std::shared_ptr<Client> client) : client_(std::move(client)) {}
    // Ends the link's thread, so `output` is never called after the link is
    // gone; safe from inside `output` and after the simulator was destroyed.
    ~LinkImpl() override {
        client_->detached = true;
        uint64_t one = 1;
        [[maybe_unused]] ssize_t r = write(client_->kickFd, &one, sizeof one);
        JoinClientThread(*client_);
    }
    void Input(const uint8_t* bytes, size_t count) override {
        if (client_->done || bytes == nullptr || count == 0) return;
        {
            std::lock_guard<std::mutex> lock(client_->inputMutex);
            client_->input.insert(client_->input.end(), bytes, bytes + count);
        }
        uint64_t one = 1;
        [[maybe_unused]] ssize_t r = write(client_->kickFd, &one, sizeof one);
    }

private:
    std::shared_ptr<Client> client_;
};

}  // namespace

std::shared_ptr<Simulator::Link> Simulator::Attach(
    std::function<void(const uint8_t*, size_t)> output) {
    auto c = impl_->AddClient(Client::kLink, -1);
    c->kickFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    c->output = std::move(output);
    if (!impl_->stopping) impl_->StartClient(c);
    // The link joins its thread when dropped; the Client outlives both.
    return std::make_shared<LinkImpl>(c);
}

void Simulator::Stop() {
    if (impl_->stopping.exchange(true)) return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = write(impl_->stopFd, &one, sizeof one);
    if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
    std::vector<std::shared_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> lock(impl_->clientsMutex);
        clients = impl_->clients;
    }
    for (auto& c : clients) impl_->JoinClient(*c);
    if (impl_->listenFd >= 0) {
        close(impl_->listenFd);
        impl_->listenFd = -1;
    }
}

std::vector<std::vector<uint8_t>> Simulator::ReceivedFrames() const {
    std::lock_guard<std::mutex> lock(impl_->framesMutex);
    return impl_->frames;
}

void Simulator::ClearReceivedFrames() {
    std::lock_guard<std::mutex> lock(impl_->framesMutex);
    impl_->frames.clear();
}

int Simulator::BadKeepAliveAnswers() const { return impl_->keepAliveBad; }
int Simulator::KeepAliveAnswers() const { return impl_->keepAliveGood; }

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
