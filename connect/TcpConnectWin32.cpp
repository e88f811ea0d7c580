// The TCP link on Winsock. Reads and writes are overlapped, each with an
// event of its own, so that a wait is "the I/O finished or the wake-up was
// signalled" (WaitForMultipleObjects); a read that is still pending when
// the wait ends stays pending and is taken up by the next ReadSome.
// winsock2.h first: windows.h would otherwise bring the old winsock.h.
#include <winsock2.h>
// clang-format off
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstring>

#include "connect/LinkWin32.h"
#include "connect/TcpConnect.h"

namespace zarn {

namespace {

// Options the mingw-w64 headers do not name yet (values of the Windows SDK).
constexpr int kTcpMaxRt = 5;       // TCP_MAXRT: seconds of retransmission
constexpr int kTcpKeepCount = 16;  // TCP_KEEPCNT (Windows 10 1703 and later)

// Keep-alive probes on an idle link: the first after 8 s, then one a second;
// Windows sends ten before it gives up (where the count cannot be set, it
// is ten anyway), so 18 s. Unacknowledged data: 16 s of retransmission.
// Both within ZR_DEAD_PEER_TIMEOUT_MS.
constexpr ULONG kKeepIdleMs = 8000;
constexpr ULONG kKeepIntervalMs = 1000;
constexpr int kKeepCount = 10;
constexpr int kMaxRetransmitSeconds = 16;
static_assert(kKeepIdleMs + kKeepIntervalMs * kKeepCount < ZR_DEAD_PEER_TIMEOUT_MS);
static_assert(kMaxRetransmitSeconds * 1000 < ZR_DEAD_PEER_TIMEOUT_MS);

constexpr int kSendBufferBytes = 64 * 1024;

void WatchForADeadPeer(SOCKET s) {
    tcp_keepalive keep{};
    keep.onoff = 1;
    keep.keepalivetime = kKeepIdleMs;
    keep.keepaliveinterval = kKeepIntervalMs;
    DWORD returned = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &keep, sizeof keep, nullptr, 0, &returned, nullptr, nullptr);
    const int count = kKeepCount, maxRt = kMaxRetransmitSeconds;
    setsockopt(s, IPPROTO_TCP, kTcpKeepCount, reinterpret_cast<const char*>(&count), sizeof count);
    setsockopt(s, IPPROTO_TCP, kTcpMaxRt, reinterpret_cast<const char*>(&maxRt), sizeof maxRt);
}

int ReasonOf(int error) {
    // WSAENETRESET: the keep-alive probes went unanswered; WSAECONNABORTED:
    // the retransmissions ran out (Winsock's words: "terminated due to a
    // time-out or other failure").
    if (error == WSAETIMEDOUT || error == WSAEHOSTUNREACH || error == WSAENETUNREACH ||
        error == WSAENETRESET || error == WSAECONNABORTED)
        return ZR_LINK_REASON_DEAD_PEER;
    if (error == WSAECONNRESET || error == WSAESHUTDOWN || error == WSAEDISCON)
        return ZR_LINK_REASON_PEER_CLOSED;
    return ZR_LINK_REASON_ERROR;
}

// A connected socket (overlapped I/O, blocking mode for the rest) within
// `timeoutMs`; INVALID_SOCKET on failure.
SOCKET ConnectWithTimeout(uint32_t address, uint16_t port, int timeoutMs) {
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return s;
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    int rc = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (rc != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
        // A mistyped address must not freeze the caller for the system's
        // default of about 20 s. A refused connect shows in the exception set.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        rc = ::select(0, nullptr, &writable, &failed, &tv);
        int error = 0;
        int len = sizeof error;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len);
        rc = (rc == 1 && FD_ISSET(s, &writable) && error == 0) ? 0 : -1;
    }
    if (rc != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    u_long blocking = 0;
    ioctlsocket(s, FIONBIO, &blocking);
    // Requests are small and answered one at a time: send them at once.
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    // Frames are small: a modest send buffer is plenty, and a reader that
    // stopped reading then meets the write deadline after kilobytes queued,
    // not megabytes.
    const int sendBuffer = kSendBufferBytes;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer),
               sizeof sendBuffer);
    WatchForADeadPeer(s);
    return s;
}

// An overlapped read into a buffer of its own: the read may outlive the
// ReadSome that started it.
struct ReadOperation : Win32Operation {
    uint8_t buffer[BaseConnect::kReadSize];
    DWORD filled = 0;  // bytes a finished read left in `buffer`
    DWORD taken = 0;   // of which handed out already

    // Hands out what a finished read left (a read can finish larger than
    // the room a later call offers).
    int TakeInto(uint8_t* out, int size) {
        const DWORD n = std::min<DWORD>(filled - taken, static_cast<DWORD>(size));
        std::memcpy(out, buffer + taken, n);
        taken += n;
        return static_cast<int>(n);
    }
};

}  // namespace

struct TcpConnect::Link {
    bool winsockStarted = false;
    SOCKET socket = INVALID_SOCKET;
    ReadOperation* read = nullptr;    // used by the reader-role holder only
    Win32Operation* write = nullptr;  // used under the core's send lock
};

TcpConnect::TcpConnect(std::string connectString)
    : BaseConnect(std::move(connectString)), link_(std::make_unique<Link>()) {}

TcpConnect::~TcpConnect() = default;

bool TcpConnect::OpenLink() {
    // Each connection holds its own reference on Winsock, so the library
    // needs no start-up or clean-up call of the application's.
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    link_->winsockStarted = true;
    TcpAddress target;
    if (!ParseTcpConnectString(ConnectString(), &target)) return false;
    link_->read = new ReadOperation;
    link_->write = new Win32Operation;
    if (!link_->read->Ok() || !link_->write->Ok()) return false;
    link_->socket = ConnectWithTimeout(target.address, static_cast<uint16_t>(target.port),
                                       ZR_TCP_CONNECT_TIMEOUT_MS);
    return link_->socket != INVALID_SOCKET;
}

int TcpConnect::ReadSome(uint8_t* buffer, int size, int timeoutMs, int* reason) {
    ReadOperation& op = *link_->read;
    if (op.taken < op.filled) return op.TakeInto(buffer, size);
    if (!op.pending) {
        // Into the operation's own buffer: the read may outlive this call.
        // Started under the arrival lock, as Unread looks at it.
        int error = 0;
        TakeArrived([&] {
            op.Reset();
            WSABUF buf{static_cast<ULONG>(std::min<int>(size, sizeof op.buffer)),
                       reinterpret_cast<char*>(op.buffer)};
            DWORD flags = 0;
            if (WSARecv(link_->socket, &buf, 1, nullptr, &flags, &op.overlapped, nullptr) != 0 &&
                WSAGetLastError() != WSA_IO_PENDING)
                error = WSAGetLastError();
            else
                op.pending = true;  // completed at once or not: the event tells
            return 0;
        });
        if (error != 0) {
            *reason = ReasonOf(error);
            return kLinkEnded;
        }
    }
    const DWORD which = op.Wait(WakeHandle(), WaitTimeout(timeoutMs));
    if (which != WAIT_OBJECT_0) {
        if (which == WAIT_OBJECT_0 + 1 || which == WAIT_TIMEOUT) return 0;  // wake-up, time-out
        *reason = ZR_LINK_REASON_ERROR;
        return kLinkEnded;
    }
    DWORD received = 0;
    int error = 0;
    // The bytes move from the finished read (counted by Unread) to the
    // core's count in one step.
    TakeArrived([&] {
        DWORD flags = 0;
        if (!WSAGetOverlappedResult(link_->socket, &op.overlapped, &received, FALSE, &flags)) {
            error = WSAGetLastError();
            received = 0;
        }
        op.pending = false;
        return static_cast<int>(received);
    });
    if (error != 0) {
        *reason = ReasonOf(error);
        return kLinkEnded;
    }
    if (received == 0) {
        *reason = ZR_LINK_REASON_PEER_CLOSED;
        return kLinkEnded;
    }
    op.filled = received;
    op.taken = 0;
    return op.TakeInto(buffer, size);
}

uint64_t TcpConnect::Unread() {
    uint64_t count = 0;
    // A read that has finished but is not collected yet holds bytes too. It
    // is looked at before the socket's queue: a read finishing between the
    // two looks is counted twice (a later reply may be missed), never
    // missed (an earlier reply taken as the answer).
    const ReadOperation* op = link_->read;
    if (op != nullptr && op->pending && HasOverlappedIoCompleted(&op->overlapped))
        count += op->overlapped.InternalHigh;
    u_long queued = 0;
    if (link_->socket != INVALID_SOCKET && ioctlsocket(link_->socket, FIONREAD, &queued) == 0)
        count += queued;
    return count;
}

bool TcpConnect::WriteAll(const uint8_t* data, int count, SteadyClock::time_point deadline,
                          int* reason) {
    Win32Operation& op = *link_->write;
    int done = 0;
    while (done < count) {
        op.Reset();
        WSABUF buf{static_cast<ULONG>(count - done),
                   reinterpret_cast<char*>(const_cast<uint8_t*>(data + done))};
        if (WSASend(link_->socket, &buf, 1, nullptr, 0, &op.overlapped, nullptr) != 0 &&
            WSAGetLastError() != WSA_IO_PENDING) {
            *reason = ReasonOf(WSAGetLastError());
            return false;
        }
        op.pending = true;
        // The reader is not taking bytes: wait for the send, the deadline
        // or Close.
        const DWORD which = op.Wait(WakeHandle(), MillisLeft(deadline));
        if (which != WAIT_OBJECT_0) {
            // The caller's bytes must not be read after this returns.
            op.CancelAndSettle(reinterpret_cast<HANDLE>(link_->socket));
            *reason = which == WAIT_TIMEOUT ? ZR_LINK_REASON_WRITE_TIMEOUT : ZR_LINK_REASON_ERROR;
            return false;
        }
        DWORD sent = 0, flags = 0;
        const BOOL ok = WSAGetOverlappedResult(link_->socket, &op.overlapped, &sent, FALSE, &flags);
        op.pending = false;
        if (!ok) {
            *reason = ReasonOf(WSAGetLastError());
            return false;
        }
        done += static_cast<int>(sent);
    }
    return true;
}

void TcpConnect::ShutdownLink() {
    if (link_->socket == INVALID_SOCKET) return;
    ::shutdown(link_->socket, SD_BOTH);
    // A shut-down socket does not end an overlapped operation that waits:
    // cancel them (any thread's), so a waiting writer returns at once.
    CancelIoEx(reinterpret_cast<HANDLE>(link_->socket), nullptr);
}

void TcpConnect::ReleaseLink() {
    if (link_->socket != INVALID_SOCKET) {
        CancelIoEx(reinterpret_cast<HANDLE>(link_->socket), nullptr);
        closesocket(link_->socket);
        link_->socket = INVALID_SOCKET;
    }
    Win32Operation* read = link_->read;
    ReleaseOperations({&read, &link_->write});
    link_->read = nullptr;
    if (link_->winsockStarted) WSACleanup();
    link_->winsockStarted = false;
}

}  // namespace zarn
