// The simulator's platform seam on POSIX: eventfd wake-ups, TCP sockets and
// pseudo-terminals, waited on with poll.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sim/Channel.h"

namespace zarn::sim {

namespace {

int Fd(const Waker& waker) {
    return static_cast<int>(waker.Handle());
}

// poll that restarts after a signal with what is left of its time-out
// (a coarse restart: the time-outs here are bounds, not clocks).
int Poll(pollfd* fds, nfds_t count, int timeoutMs) {
    for (;;) {
        int ready = ::poll(fds, count, timeoutMs);
        if (ready >= 0 || errno != EINTR) return ready;
    }
}

// A byte stream on a non-blocking descriptor, with the stop Waker in every
// wait. The descriptor is closed by the destructor, on the serving thread.
class StreamChannel : public Channel {
public:
    explicit StreamChannel(int fd) : fd_(fd) {}
    ~StreamChannel() override {
        if (fd_ >= 0) ::close(fd_);
    }
    StreamChannel(const StreamChannel&) = delete;
    StreamChannel& operator=(const StreamChannel&) = delete;

    Readiness Wait(const Waker& stop, bool wantOutput, int timeoutMs) override {
        pollfd fds[2] = {{fd_, static_cast<short>(POLLIN | (wantOutput ? POLLOUT : 0)), 0},
                         {Fd(stop), POLLIN, 0}};
        Readiness r;
        if (Poll(fds, 2, timeoutMs) <= 0) return r;
        r.stopped = fds[1].revents & POLLIN;
        r.input = HasInput(fds[0].revents, stop);
        return r;
    }

protected:
    // Whether the descriptor's poll events call for a Read.
    virtual bool HasInput(short events, const Waker& stop) = 0;

    int fd_;
};

class TcpChannel : public StreamChannel {
public:
    using StreamChannel::StreamChannel;

    long Read(uint8_t* buffer, size_t size) override {
        for (;;) {
            ssize_t n = ::recv(fd_, buffer, size, 0);
            if (n > 0) return static_cast<long>(n);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
            return -1;  // closed by the peer, or failed
        }
    }
    long Write(const uint8_t* bytes, size_t count) override {
        for (;;) {
            ssize_t n = ::send(fd_, bytes, count, MSG_NOSIGNAL);
            if (n >= 0) return static_cast<long>(n);
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            return -1;
        }
    }
    void Shutdown() override { ::shutdown(fd_, SHUT_RDWR); }
    void Abort() override {
        // Lingering 0 s, the close sends a reset instead of a FIN.
        linger off{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    }

protected:
    // An error or hang-up shows as input: the read then finds the end.
    bool HasInput(short events, const Waker&) override {
        return events & (POLLIN | POLLERR | POLLHUP);
    }
};

// The master side of a pseudo-terminal. The slave is held open too, so the
// master does not see a hang-up each time the serial side closes.
class PtyChannel : public StreamChannel {
public:
    PtyChannel(int master, int slave) : StreamChannel(master), slave_(slave) {}
    ~PtyChannel() override {
        if (slave_ >= 0) ::close(slave_);
    }

    long Read(uint8_t* buffer, size_t size) override {
        for (;;) {
            ssize_t n = ::read(fd_, buffer, size);
            if (n > 0) return static_cast<long>(n);
            if (n < 0 && errno == EINTR) continue;
            return 0;  // nothing there, or the serial side closed: keep serving
        }
    }
    long Write(const uint8_t* bytes, size_t count) override {
        for (;;) {
            ssize_t n = ::write(fd_, bytes, count);
            if (n >= 0) return static_cast<long>(n);
            if (errno == EINTR) continue;
            return 0;  // full, or no serial side: the bytes wait
        }
    }
    void Shutdown() override {}

protected:
    bool HasInput(short events, const Waker& stop) override {
        if ((events & POLLHUP) && !(events & POLLIN)) {
            // No serial side at the moment: the hang-up would show at once
            // in every wait, so look again a little later.
            stop.Wait(20);
            return false;
        }
        return events & (POLLIN | POLLERR);
    }

private:
    int slave_;
};

class TcpListener : public Listener {
public:
    TcpListener(int fd, int port) : fd_(fd), port_(port) {}
    ~TcpListener() override { ::close(fd_); }
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    std::unique_ptr<Channel> Accept(const Waker& stop) override {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {Fd(stop), POLLIN, 0}};
        if (Poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return nullptr;
        if (!(fds[0].revents & POLLIN)) return nullptr;
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors and the like: the socket stays readable.
            if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) stop.Wait(10);
            return nullptr;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return std::make_unique<TcpChannel>(fd);
    }
    int Port() const override { return port_; }

private:
    int fd_;
    int port_;
};

}  // namespace

Waker::Waker() : handle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waker::~Waker() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void Waker::Signal() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(static_cast<int>(handle_), &one, sizeof one);
}

void Waker::Clear() {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t r = ::read(static_cast<int>(handle_), &count, sizeof count);
}

bool Waker::Wait(int timeoutMs) const {
    pollfd p = {static_cast<int>(handle_), POLLIN, 0};
    return Poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN);
}

int WaitForEither(const Waker& first, const Waker& second, int timeoutMs) {
    pollfd fds[2] = {{Fd(first), POLLIN, 0}, {Fd(second), POLLIN, 0}};
    if (Poll(fds, 2, timeoutMs) <= 0) return 0;
    return ((fds[0].revents & POLLIN) ? 1 : 0) | ((fds[1].revents & POLLIN) ? 2 : 0);
}

std::unique_ptr<Listener> ListenTcp(const std::string& address, int port, std::string* why) {
    auto fail = [&](const char* what) -> std::unique_ptr<Listener> {
        if (why) *why = std::string(what) + ": " + std::strerror(errno);
        return nullptr;
    };
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof addr;
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        ::close(fd);
        if (why) *why = "not a dotted IPv4 address";
        return nullptr;
    }
    const char* step = nullptr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        step = "bind";
    else if (::listen(fd, 64) != 0)
        step = "listen";
    else if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        step = "getsockname";
    if (step) {
        int error = errno;
        ::close(fd);
        errno = error;
        return fail(step);
    }
    return std::make_unique<TcpListener>(fd, ntohs(addr.sin_port));
}

std::unique_ptr<Channel> OpenPty(std::string* path) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return nullptr;
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        return nullptr;
    }
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        termios tio{};
        if (::tcgetattr(slave, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(slave, TCSANOW, &tio);
        }
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    *path = name;
    return std::make_unique<PtyChannel>(master, slave);
}

namespace {
sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}
}  // namespace

void HoldStopRequests() {
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void WaitForStopRequest() {
    const sigset_t signals = StopSignals();
    int received = 0;
    sigwait(&signals, &received);
}

}  // namespace zarn::sim
