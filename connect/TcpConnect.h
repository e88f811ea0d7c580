// A reader over an IPv4 TCP stream: "A.B.C.D:PORT".
#pragma once

#include <netinet/in.h>

#include <string>

#include "connect/BaseConnect.h"
#include "connect/WakeUpFd.h"

namespace zarn {

struct TcpAddress {
    in_addr_t address = 0;  // network byte order
    int port = 0;           // as converted; the low 16 bits are used
};

// Splits at every ':' (exactly two parts), reads the address as dotted IPv4
// (no name lookup; 0.0.0.0 and 255.255.255.255 refused) and the port's
// leading decimal digits (0 refused). False when the string does not qualify.
bool ParseTcpConnectString(const std::string& text, TcpAddress* out);

class TcpConnect : public BaseConnect {
public:
    explicit TcpConnect(std::string connectString);
    ~TcpConnect() override;

    // Connects within ZR_TCP_CONNECT_TIMEOUT_MS and starts the threads.
    bool Open() override;

protected:
    bool WriteBytes(const uint8_t* data, int count) override;
    void ReceiveLoop() override;
    void ShutdownLink() override;
    void ReleaseLink() override;

private:
    int socket_ = -1;
    WakeUpFd wake_;  // ends the receive loop's poll on Close
};

// Connects a blocking TCP socket within `timeoutMs`; -1 on failure.
int ConnectWithTimeout(in_addr_t address, uint16_t port, int timeoutMs);

}  // namespace zarn
