// A reader over an IPv4 TCP stream: "A.B.C.D:PORT".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "connect/BaseConnect.h"

namespace zarn {

struct TcpAddress {
    uint32_t address = 0;  // network byte order
    int port = 0;          // as converted; the low 16 bits are used
};

// Splits at every ':' (exactly two parts), reads the address as a dotted
// quad of decimal numbers, zero-padded or not (192.168.001.010 is
// 192.168.1.10; no name lookup, no shorthand or hex forms; 0.0.0.0 and
// 255.255.255.255 refused) and the port's leading decimal digits (low 16
// bits used; 0 refused). False when the string does not qualify. The
// table tests/data/tcp-addresses.tsv holds the cases.
bool ParseTcpConnectString(const std::string& text, TcpAddress* out);

// The link (TcpConnectPosix.cpp, TcpConnectWin32.cpp): a connect bounded by
// ZR_TCP_CONNECT_TIMEOUT_MS; requests sent at once (no Nagle delay); a
// vanished peer noticed within about ZR_DEAD_PEER_TIMEOUT_MS, whether the
// link is idle (keep-alive probes) or data waits to be acknowledged (user
// time-out).
class TcpConnect : public BaseConnect {
public:
    explicit TcpConnect(std::string connectString);
    ~TcpConnect() override;

protected:
    ZARN_TRANSPORT_OPERATIONS;
    uint64_t Unread() override;

private:
    struct Link;
    std::unique_ptr<Link> link_;
};

}  // namespace zarn
