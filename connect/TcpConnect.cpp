#include "connect/TcpConnect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "protocol/tag_requests.h"

namespace zarn {

bool ParseTcpConnectString(const std::string& text, TcpAddress* out) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return false;
    std::string ip = text.substr(0, colon);
    std::string port = text.substr(colon + 1);
    out->port = static_cast<int>(ReadDecimal(port.c_str()));
    out->address = inet_addr(ip.c_str());
    if (out->address == INADDR_NONE || out->address == 0 || out->port == 0) return false;
    return true;
}

int ConnectWithTimeout(in_addr_t address, uint16_t port, int timeoutMs) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (rc != 0 && errno == EINPROGRESS) {
        // A mistyped address must not freeze the caller for the system's
        // two-minute default.
        pollfd p{fd, POLLOUT, 0};
        do {
            rc = ::poll(&p, 1, timeoutMs);
        } while (rc < 0 && errno == EINTR);
        int error = 0;
        socklen_t len = sizeof error;
        if (rc == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0)
            rc = 0;
        else
            rc = -1;
    }
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Requests are small and answered one at a time: send them at once.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

TcpConnect::TcpConnect(std::string connectString) : BaseConnect(std::move(connectString)) {}

TcpConnect::~TcpConnect() {
    Close();
    ReleaseLink();
}

bool TcpConnect::Open() {
    TcpAddress target;
    if (!ParseTcpConnectString(ConnectString(), &target)) return false;
    if (!wake_.Create()) return false;
    socket_ = ConnectWithTimeout(target.address, static_cast<uint16_t>(target.port),
                                 ZR_TCP_CONNECT_TIMEOUT_MS);
    if (socket_ < 0) {
        ReleaseLink();
        return false;
    }
    StartThreads();
    return true;
}

bool TcpConnect::WriteBytes(const uint8_t* data, int count) {
    // A frame cut short would corrupt the stream: continue until all of it
    // is written. MSG_NOSIGNAL: a reader that hangs up must not raise
    // SIGPIPE in the host process.
    int done = 0;
    while (done < count) {
        ssize_t n = ::send(socket_, data + done, static_cast<size_t>(count - done), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<int>(n);
    }
    return true;
}

void TcpConnect::ReceiveLoop() {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_.Fd(), POLLIN, 0}};
    while (Running()) {
        ssize_t n = ::recv(socket_, recvBuffer_, sizeof recvBuffer_, MSG_DONTWAIT);
        if (n > 0) {
            if (!DeliverReceived(recvBuffer_, static_cast<int>(n))) return;
            continue;
        }
        if (n == 0) return;  // the reader closed the stream
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return;
        // Nothing buffered: sleep until data or the wake-up arrives.
        int rc = ::poll(fds, 2, -1);
        if (rc < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
    }
}

void TcpConnect::ShutdownLink() {
    wake_.Signal();
    // Also ends a send blocked on a reader that stopped reading.
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

void TcpConnect::ReleaseLink() {
    if (socket_ >= 0) ::close(socket_);
    wake_.Release();
    socket_ = -1;
}

}  // namespace zarn
