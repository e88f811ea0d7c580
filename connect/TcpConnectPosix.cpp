// The TCP link on POSIX sockets.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "connect/LinkPosix.h"
#include "connect/TcpConnect.h"

namespace zarn {

namespace {

using std::chrono::milliseconds;

// Keep-alive probes on an idle link (17 s) and the user time-out on
// unacknowledged data (16 s, checked at the next retransmission), both
// within ZR_DEAD_PEER_TIMEOUT_MS.
constexpr int kKeepIdleSeconds = 8;
constexpr int kKeepIntervalSeconds = 3;
constexpr int kKeepCount = 3;
constexpr unsigned kUserTimeoutMs = 16000;
static_assert((kKeepIdleSeconds + kKeepIntervalSeconds * kKeepCount) * 1000 <
              ZR_DEAD_PEER_TIMEOUT_MS);
static_assert(kUserTimeoutMs < ZR_DEAD_PEER_TIMEOUT_MS);

void WatchForADeadPeer(int fd) {
    int on = 1, idle = kKeepIdleSeconds, interval = kKeepIntervalSeconds, count = kKeepCount;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    unsigned int userTimeout = kUserTimeoutMs;
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

int ReasonOf(int error) {
    if (error == ETIMEDOUT || error == EHOSTUNREACH || error == ENETUNREACH)
        return ZR_LINK_REASON_DEAD_PEER;
    if (error == ECONNRESET || error == EPIPE || error == ECONNABORTED)
        return ZR_LINK_REASON_PEER_CLOSED;
    return ZR_LINK_REASON_ERROR;
}

int SocketError(int fd) {
    int error = 0;
    socklen_t len = sizeof error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
    return error;
}

// A non-blocking TCP socket connected within `timeoutMs`; -1 on failure.
int ConnectWithTimeout(uint32_t address, uint16_t port, int timeoutMs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (rc != 0 && errno == EINPROGRESS) {
        // A mistyped address must not freeze the caller for the system's
        // two-minute default.
        const auto deadline = SteadyClock::now() + milliseconds(timeoutMs);
        pollfd p{fd, POLLOUT, 0};
        do {
            rc = ::poll(&p, 1, MillisLeft(deadline));
        } while (rc < 0 && errno == EINTR);
        rc = (rc == 1 && SocketError(fd) == 0) ? 0 : -1;
    }
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    // Requests are small and answered one at a time: send them at once.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    WatchForADeadPeer(fd);
    return fd;
}

ssize_t Receive(int fd, void* buffer, size_t size) {
    return ::recv(fd, buffer, size, MSG_DONTWAIT);
}

// MSG_NOSIGNAL: a reader that hangs up must not raise SIGPIPE in the host
// process.
ssize_t Transmit(int fd, const void* data, size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

struct TcpConnect::Link : PosixLink {};

TcpConnect::TcpConnect(std::string connectString)
    : BaseConnect(std::move(connectString)), link_(std::make_unique<Link>()) {}

TcpConnect::~TcpConnect() = default;

bool TcpConnect::OpenLink() {
    TcpAddress target;
    if (!ParseTcpConnectString(ConnectString(), &target)) return false;
    link_->fd = ConnectWithTimeout(target.address, static_cast<uint16_t>(target.port),
                                   ZR_TCP_CONNECT_TIMEOUT_MS);
    return link_->fd >= 0 && link_->Watch(WakeHandle());
}

int TcpConnect::ReadSome(uint8_t* buffer, int size, int timeoutMs, int* reason) {
    return ReadLink(
        *link_, WakeHandle(), buffer, size, timeoutMs,
        [this](int fd, void* to, size_t n) {
            return TakeArrived([&] { return Receive(fd, to, n); });
        },
        ReasonOf, reason);
}

uint64_t TcpConnect::Unread() {
    return link_->Unread();
}

bool TcpConnect::WriteAll(const uint8_t* data, int count, SteadyClock::time_point deadline,
                          int* reason) {
    return WriteLink(link_->fd, WakeHandle(), data, count, deadline, Transmit, ReasonOf, reason);
}

void TcpConnect::ShutdownLink() {
    if (link_->fd >= 0) ::shutdown(link_->fd, SHUT_RDWR);
}

void TcpConnect::ReleaseLink() {
    link_->Close();
}

}  // namespace zarn
