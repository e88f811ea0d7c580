// The simulator's platform seam on Windows: manual-reset events as
// wake-ups, Winsock TCP sockets whose network events (WSAEventSelect) set
// an event that is waited on beside the stop Waker. The event only wakes
// the wait; whether a socket can be read or written is asked of select()
// with no time-out, so a wait never trusts a stale event. There are no
// pseudo-terminals on Windows: OpenPty returns null.
// winsock2.h first: windows.h would otherwise bring the old winsock.h.
#include <winsock2.h>
// clang-format off
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <chrono>
#include <string>
#include <thread>

#include "sim/Channel.h"

namespace zarn::sim {

namespace {

HANDLE Event(const Waker& waker) {
    return reinterpret_cast<HANDLE>(waker.Handle());
}

// Holds a reference on Winsock for as long as it lives.
class WinsockUse {
public:
    WinsockUse() {
        WSADATA data;
        ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockUse() {
        if (ok_) WSACleanup();
    }
    WinsockUse(const WinsockUse&) = delete;
    WinsockUse& operator=(const WinsockUse&) = delete;
    bool Ok() const { return ok_; }

private:
    bool ok_ = false;
};

// Whether `s` can be read (data, end or error) and written, now.
void Ready(SOCKET s, bool* readable, bool* writable) {
    fd_set in, out, failed;
    FD_ZERO(&in);
    FD_ZERO(&out);
    FD_ZERO(&failed);
    FD_SET(s, &in);
    FD_SET(s, &out);
    FD_SET(s, &failed);
    timeval now{0, 0};
    if (::select(0, &in, &out, &failed, &now) == SOCKET_ERROR) {
        *readable = true;  // let the read find out what is wrong
        *writable = false;
        return;
    }
    *readable = FD_ISSET(s, &in) || FD_ISSET(s, &failed);
    *writable = FD_ISSET(s, &out);
}

// Waits on a socket's network event and `stop` until `ready` says yes,
// `stop` is signalled or `timeoutMs` passes (-1: no limit). Returns
// whether `stop` ended the wait.
template <typename IsReady>
bool WaitOnSocket(SOCKET s, HANDLE network, const Waker& stop, int timeoutMs, IsReady ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (ready()) return false;
        DWORD wait = INFINITE;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return false;
            wait = static_cast<DWORD>(left);
        }
        HANDLE events[2] = {network, Event(stop)};
        const DWORD which = WaitForMultipleObjects(2, events, FALSE, wait);
        if (WaitForSingleObject(Event(stop), 0) == WAIT_OBJECT_0) return true;
        if (which == WAIT_TIMEOUT) return false;
        if (which != WAIT_OBJECT_0) return false;  // failed: the caller's loop looks again
        WSANETWORKEVENTS happened;
        WSAEnumNetworkEvents(s, network, &happened);  // resets the event
    }
}

class TcpChannel : public Channel {
public:
    explicit TcpChannel(SOCKET s)
        : socket_(s), network_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        // Replaces what the socket inherited from the listener.
        WSAEventSelect(socket_, network_, FD_READ | FD_WRITE | FD_CLOSE);
    }
    ~TcpChannel() override {
        closesocket(socket_);
        CloseHandle(network_);
    }
    TcpChannel(const TcpChannel&) = delete;
    TcpChannel& operator=(const TcpChannel&) = delete;

    Readiness Wait(const Waker& stop, bool wantOutput, int timeoutMs) override {
        Readiness r;
        bool readable = false, writable = false;
        r.stopped = WaitOnSocket(socket_, network_, stop, timeoutMs, [&] {
            Ready(socket_, &readable, &writable);
            return readable || (wantOutput && writable);
        });
        r.input = readable;
        return r;
    }

    long Read(uint8_t* buffer, size_t size) override {
        const int n = ::recv(socket_, reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
        if (n > 0) return n;
        if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) return 0;
        return -1;  // closed by the peer, or failed
    }
    long Write(const uint8_t* bytes, size_t count) override {
        const int n =
            ::send(socket_, reinterpret_cast<const char*>(bytes), static_cast<int>(count), 0);
        if (n >= 0) return n;
        return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    }
    void Shutdown() override { ::shutdown(socket_, SD_BOTH); }

private:
    WinsockUse winsock_;
    SOCKET socket_;
    HANDLE network_;
};

class TcpListener : public Listener {
public:
    TcpListener(SOCKET s, int port)
        : socket_(s), port_(port), network_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        WSAEventSelect(socket_, network_, FD_ACCEPT);  // also makes it non-blocking
    }
    ~TcpListener() override {
        closesocket(socket_);
        CloseHandle(network_);
    }
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    std::unique_ptr<Channel> Accept(const Waker& stop) override {
        bool readable = false, writable = false;
        const bool stopped = WaitOnSocket(socket_, network_, stop, -1, [&] {
            Ready(socket_, &readable, &writable);
            return readable;
        });
        if (stopped) return nullptr;
        SOCKET s = ::accept(socket_, nullptr, nullptr);
        if (s == INVALID_SOCKET) {
            // Out of resources and the like: the socket stays readable.
            if (WSAGetLastError() != WSAEWOULDBLOCK && WSAGetLastError() != WSAECONNRESET)
                stop.Wait(10);
            return nullptr;
        }
        BOOL one = TRUE;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        return std::make_unique<TcpChannel>(s);
    }
    int Port() const override { return port_; }

private:
    WinsockUse winsock_;  // first member: Winsock outlives the socket
    SOCKET socket_;
    int port_;
    HANDLE network_;
};

}  // namespace

Waker::Waker() : handle_(reinterpret_cast<intptr_t>(CreateEventW(nullptr, TRUE, FALSE, nullptr))) {}

Waker::~Waker() {
    if (handle_ != 0) CloseHandle(Event(*this));
}

void Waker::Signal() {
    SetEvent(Event(*this));
}

void Waker::Clear() {
    ResetEvent(Event(*this));
}

bool Waker::Wait(int timeoutMs) const {
    const DWORD timeout = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    return WaitForSingleObject(Event(*this), timeout) == WAIT_OBJECT_0;
}

int WaitForEither(const Waker& first, const Waker& second, int timeoutMs) {
    HANDLE events[2] = {Event(first), Event(second)};
    const DWORD timeout = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    if (WaitForMultipleObjects(2, events, FALSE, timeout) == WAIT_TIMEOUT) return 0;
    return (WaitForSingleObject(events[0], 0) == WAIT_OBJECT_0 ? 1 : 0) |
           (WaitForSingleObject(events[1], 0) == WAIT_OBJECT_0 ? 2 : 0);
}

std::unique_ptr<Listener> ListenTcp(const std::string& address, int port, std::string* why) {
    WinsockUse winsock;  // held while the listener is made; it takes its own
    auto fail = [&](const char* what) -> std::unique_ptr<Listener> {
        if (why) *why = std::string(what) + ": Winsock error " + std::to_string(WSAGetLastError());
        return nullptr;
    };
    if (!winsock.Ok()) return fail("WSAStartup");
    SOCKET s =
        WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return fail("socket");
    // No SO_REUSEADDR: on Windows it would let another program take the
    // port over while this one listens.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    int length = sizeof addr;
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
        ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        int error = WSAGetLastError();
        closesocket(s);
        WSASetLastError(error);
        return fail("cannot bind or listen");
    }
    return std::make_unique<TcpListener>(s, ntohs(addr.sin_port));
}

std::unique_ptr<Channel> OpenPty(std::string*) {
    return nullptr;
}

namespace {

// Set by the console's control handler, which runs on a thread of its own.
HANDLE StopRequested() {
    static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT &&
        type != CTRL_SHUTDOWN_EVENT)
        return FALSE;
    SetEvent(StopRequested());
    // For a closing console the process ends when the handler returns:
    // give the main thread the moment it needs to stop the simulator.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_SHUTDOWN_EVENT) Sleep(2000);
    return TRUE;
}

}  // namespace

void HoldStopRequests() {
    StopRequested();
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void WaitForStopRequest() {
    WaitForSingleObject(StopRequested(), INFINITE);
}

}  // namespace zarn::sim
