#include <winsock2.h>
// clang-format off
#include <ws2tcpip.h>
// clang-format on

#include "tests/support/ScriptedSocket.h"

namespace zarn::testing::net {

namespace {

// Winsock stays started for the test process's life.
bool StartWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SOCKET Native(Socket s) {
    return static_cast<SOCKET>(s);
}

}  // namespace

Socket ListenLoopback(int receiveBuffer, int* port) {
    if (!StartWinsock()) return kNoSocket;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kNoSocket;
    if (receiveBuffer > 0)  // inherited by the accepted connection
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                   sizeof receiveBuffer);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof sa;
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, 4) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        closesocket(s);
        return kNoSocket;
    }
    *port = ntohs(sa.sin_port);
    return static_cast<Socket>(s);
}

bool WaitReadable(Socket s, int timeoutMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Native(s), &readable);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return ::select(0, &readable, nullptr, nullptr, &tv) > 0;
}

Socket Accept(Socket listener) {
    const SOCKET s = ::accept(Native(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return kNoSocket;
    // Sends must not wait (SendNow); reads come only after WaitReadable.
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    return static_cast<Socket>(s);
}

long Receive(Socket s, uint8_t* buffer, size_t size) {
    const int n = ::recv(Native(s), reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
    return n < 0 ? -1 : n;
}

long SendNow(Socket s, const uint8_t* data, size_t size) {
    const int n = ::send(Native(s), reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
    if (n >= 0) return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

void Shutdown(Socket s) {
    ::shutdown(Native(s), SD_BOTH);
}

void Close(Socket s) {
    closesocket(Native(s));
}

}  // namespace zarn::testing::net
