// The few socket operations the scripted reader needs, per platform
// (scripted_socket_posix.cpp, scripted_socket_win32.cpp). TCP on the
// loopback address only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn::testing::net {

using Socket = intptr_t;
inline constexpr Socket kNoSocket = -1;

// A socket listening on 127.0.0.1 on a free port (stored in *port);
// `receiveBuffer` > 0 shrinks the receive buffer of the connections it
// accepts. kNoSocket on failure.
Socket ListenLoopback(int receiveBuffer, int* port);
// Waits up to `timeoutMs` until `s` has bytes, its end, or (a listener) a
// connection to accept.
bool WaitReadable(Socket s, int timeoutMs);
// The next connection (kNoSocket when there is none or the accept failed).
Socket Accept(Socket listener);
// Bytes received (> 0), 0 when the peer closed, -1 on failure or when
// nothing is there.
long Receive(Socket s, uint8_t* buffer, size_t size);
// Sends without waiting: bytes taken, 0 when there is no room now, -1 when
// the connection failed. Never raises SIGPIPE.
long SendNow(Socket s, const uint8_t* data, size_t size);
// Ends the connection both ways; the socket stays open until Close.
void Shutdown(Socket s);
void Close(Socket s);

}  // namespace zarn::testing::net
