// zarnctl capture: relays bytes between applications and a reader as they
// come, unchanged, and records each whole frame with its time and direction.
// One poll loop serves the listener, every relayed connection pair and the
// stop signals (SIGINT, SIGTERM through a signalfd), so no thread shares a
// descriptor. The file is written record by record and flushed after each
// round of the loop: when the loop ends on a stop signal the file is whole.
#include "cli/Capture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kit/FrameCutter.h"

namespace zarn::cli {
namespace {

// pcap: microsecond time stamps, link type DLT_USER0 (147).
constexpr uint32_t kPcapMagic = 0xA1B2C3D4;
constexpr uint32_t kLinkUser0 = 147;
constexpr uint8_t kToReader = 0;    // direction byte: application -> reader
constexpr uint8_t kFromReader = 1;  // reader -> application

class PcapWriter {
public:
    bool Open(const std::string& path) {
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) return false;
        // Magic, version 2.4, zone and accuracy 0, snapshot length, link type.
        uint8_t bytes[24];
        Put32(bytes, kPcapMagic);
        Put16(bytes + 4, 2);
        Put16(bytes + 6, 4);
        Put32(bytes + 8, 0);
        Put32(bytes + 12, 0);
        Put32(bytes + 16, 65535);
        Put32(bytes + 20, kLinkUser0);
        return std::fwrite(bytes, 1, sizeof bytes, file_) == sizeof bytes;
    }
    void Record(uint8_t direction, const uint8_t* frame, size_t size) {
        using namespace std::chrono;
        auto now = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
        uint8_t header[17];
        Put32(header, static_cast<uint32_t>(now / 1000000));
        Put32(header + 4, static_cast<uint32_t>(now % 1000000));
        Put32(header + 8, static_cast<uint32_t>(size + 1));
        Put32(header + 12, static_cast<uint32_t>(size + 1));
        header[16] = direction;
        std::fwrite(header, 1, sizeof header, file_);
        std::fwrite(frame, 1, size, file_);
        ++records_;
    }
    void Flush() { std::fflush(file_); }
    bool Close() {
        if (!file_) return true;
        bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        return ok;
    }
    ~PcapWriter() { Close(); }
    long Records() const { return records_; }

private:
    // pcap is written in the host's byte order; the magic tells readers which.
    static void Put32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }
    static void Put16(uint8_t* at, uint16_t v) { std::memcpy(at, &v, 2); }

    std::FILE* file_ = nullptr;
    long records_ = 0;
};

using kit::FrameCutter;

struct Pair {
    int app = -1;
    int reader = -1;
    FrameCutter fromApp, fromReader;
    std::vector<uint8_t> toApp, toReader;  // what a full socket did not take yet
    bool ended = false;
    ~Pair() {
        if (app >= 0) ::close(app);
        if (reader >= 0) ::close(reader);
    }
};

bool SplitHostPort(const std::string& text, std::string* host, std::string* port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    *host = text.substr(0, colon);
    *port = text.substr(colon + 1);
    return true;
}

void NoDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int ConnectTo(const std::string& host, const std::string& port, std::string* why) {
    addrinfo hints{}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found)) {
        *why = "cannot resolve " + host + ": " + ::gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            *why = std::string("cannot connect to the reader: ") + std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd >= 0) NoDelay(fd);
    return fd;
}

// Sends what it can now; keeps the rest in `pending`. False when the link failed.
bool SendSome(int fd, std::vector<uint8_t>& pending, const uint8_t* bytes, size_t count) {
    if (pending.empty()) {
        ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        size_t sent = n > 0 ? static_cast<size_t>(n) : 0;
        pending.insert(pending.end(), bytes + sent, bytes + count);
        return true;
    }
    pending.insert(pending.end(), bytes, bytes + count);
    return true;
}

bool SendPending(int fd, std::vector<uint8_t>& pending) {
    if (pending.empty()) return true;
    ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    pending.erase(pending.begin(), pending.begin() + n);
    return true;
}

struct CaptureOptions {
    std::string listen, to, output;
};

int RunCapture(const CaptureOptions& o) {
    std::string listenHost, listenPort, readerHost, readerPort;
    if (!SplitHostPort(o.listen, &listenHost, &listenPort) ||
        !SplitHostPort(o.to, &readerHost, &readerPort)) {
        std::fprintf(stderr, "zarnctl capture: --listen and --to take HOST:PORT\n");
        return 2;
    }
    // The stop signals arrive through a descriptor the loop polls.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    int signals = ::signalfd(-1, &stops, SFD_CLOEXEC);

    addrinfo hints{}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    if (int rc = ::getaddrinfo(listenHost.c_str(), listenPort.c_str(), &hints, &found)) {
        std::fprintf(stderr, "zarnctl capture: cannot resolve %s: %s\n", listenHost.c_str(),
                     ::gai_strerror(rc));
        return 2;
    }
    int listener = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (listener < 0 || ::bind(listener, found->ai_addr, found->ai_addrlen) != 0 ||
        ::listen(listener, 16) != 0) {
        std::fprintf(stderr, "zarnctl capture: cannot listen on %s: %s\n", o.listen.c_str(),
                     std::strerror(errno));
        ::freeaddrinfo(found);
        return 1;
    }
    ::freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    char service[16];
    ::getnameinfo(reinterpret_cast<sockaddr*>(&bound), boundLength, nullptr, 0, service,
                  sizeof service, NI_NUMERICSERV);

    PcapWriter pcap;
    if (!pcap.Open(o.output)) {
        std::fprintf(stderr, "zarnctl capture: cannot write %s: %s\n", o.output.c_str(),
                     std::strerror(errno));
        ::close(listener);
        return 1;
    }
    std::printf("capturing on %s:%s\n", listenHost.c_str(), service);
    std::fflush(stdout);

    std::vector<std::unique_ptr<Pair>> pairs;
    std::vector<uint8_t> buffer(65536);
    bool stop = false;
    while (!stop) {
        std::vector<pollfd> fds = {{signals, POLLIN, 0}, {listener, POLLIN, 0}};
        for (auto& p : pairs) {
            fds.push_back(
                {p->app, static_cast<short>(POLLIN | (p->toApp.empty() ? 0 : POLLOUT)), 0});
            fds.push_back(
                {p->reader, static_cast<short>(POLLIN | (p->toReader.empty() ? 0 : POLLOUT)), 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) stop = true;
        if (fds[1].revents & POLLIN) {
            int app = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (app >= 0) {
                NoDelay(app);
                std::string why;
                int reader = ConnectTo(readerHost, readerPort, &why);
                if (reader < 0) {
                    // The application sees the close a refused reader would give.
                    std::fprintf(stderr, "zarnctl capture: %s\n", why.c_str());
                    ::close(app);
                } else {
                    auto p = std::make_unique<Pair>();
                    p->app = app;
                    p->reader = reader;
                    pairs.push_back(std::move(p));
                }
            }
        }
        // The pairs polled this round (one just accepted waits for the next).
        const size_t polled = (fds.size() - 2) / 2;
        for (size_t i = 0; i < polled; ++i) {
            Pair& p = *pairs[i];
            const pollfd& a = fds[2 + 2 * i];
            const pollfd& r = fds[3 + 2 * i];
            auto relay = [&](int from, int to, std::vector<uint8_t>& pending, FrameCutter& cutter,
                             uint8_t direction) {
                ssize_t n = ::recv(from, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    p.ended = true;
                    return;
                }
                if (n < 0) return;
                if (!SendSome(to, pending, buffer.data(), static_cast<size_t>(n))) p.ended = true;
                cutter.Feed(
                    buffer.data(), static_cast<size_t>(n),
                    [&](const uint8_t* f, size_t size) { pcap.Record(direction, f, size); });
            };
            if (a.revents & (POLLIN | POLLHUP | POLLERR))
                relay(p.app, p.reader, p.toReader, p.fromApp, kToReader);
            if (!p.ended && (r.revents & (POLLIN | POLLHUP | POLLERR)))
                relay(p.reader, p.app, p.toApp, p.fromReader, kFromReader);
            if (!p.ended && (a.revents & POLLOUT) && !SendPending(p.app, p.toApp)) p.ended = true;
            if (!p.ended && (r.revents & POLLOUT) && !SendPending(p.reader, p.toReader))
                p.ended = true;
        }
        // A pair ends as a whole: one side closed, the other is closed too.
        for (size_t i = 0; i < pairs.size();) {
            if (pairs[i]->ended)
                pairs.erase(pairs.begin() + static_cast<long>(i));
            else
                ++i;
        }
        pcap.Flush();
    }
    pairs.clear();
    ::close(listener);
    ::close(signals);
    long records = pcap.Records();
    if (!pcap.Close()) {
        std::fprintf(stderr, "zarnctl capture: writing %s failed\n", o.output.c_str());
        return 1;
    }
    std::fprintf(stderr, "zarnctl capture: %ld frames in %s\n", records, o.output.c_str());
    return 0;
}

}  // namespace

void AddCaptureCommand(CLI::App& app, int& result) {
    auto options = std::make_shared<CaptureOptions>();
    auto* capture = app.add_subcommand(
        "capture",
        "Relay an application's TCP connections to a reader and record every frame (pcap)");
    capture
        ->add_option("--listen", options->listen,
                     "HOST:PORT the application connects to "
                     "(port 0 picks one); prints 'capturing on "
                     "HOST:PORT'")
        ->required();
    capture->add_option("--to", options->to, "HOST:PORT of the reader")->required();
    capture->add_option("--output", options->output, "The capture file (pcap, link type 147)")
        ->required();
    capture->callback([options, &result] { result = RunCapture(*options); });
    capture->footer(
        "\nSIGINT or SIGTERM ends the capture with the file complete. Each record is one\n"
        "frame, its first byte the direction (0 to the reader, 1 from it); open it with\n"
        "tshark -X lua_script:tools/wireshark/zarn.lua -r FILE. Replay the reader's side\n"
        "with zarn-reader-sim --replay FILE.\n\nExamples:\n"
        "  zarnctl capture --listen 127.0.0.1:9090 --to 192.168.1.116:9090 --output s.pcap\n");
}

}  // namespace zarn::cli
