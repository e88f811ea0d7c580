#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/ScriptedSocket.h"

namespace zarn::testing::net {

Socket ListenLoopback(int receiveBuffer, int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoSocket;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (receiveBuffer > 0)  // inherited by the accepted connection
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        ::close(fd);
        return kNoSocket;
    }
    *port = ntohs(sa.sin_port);
    return fd;
}

bool WaitReadable(Socket s, int timeoutMs) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

Socket Accept(Socket listener) {
    const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? kNoSocket : fd;
}

long Receive(Socket s, uint8_t* buffer, size_t size) {
    const ssize_t n = ::recv(static_cast<int>(s), buffer, size, 0);
    return n < 0 ? -1 : static_cast<long>(n);
}

long SendNow(Socket s, const uint8_t* data, size_t size) {
    const ssize_t n = ::send(static_cast<int>(s), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

void Shutdown(Socket s) {
    ::shutdown(static_cast<int>(s), SHUT_RDWR);
}

void Close(Socket s) {
    ::close(static_cast<int>(s));
}

}  // namespace zarn::testing::net
