// A reader on a serial line: "PORT:BAUD", 8 data bits, no parity, one stop
// bit, opened exclusively.
#pragma once

#include <memory>
#include <string>

#include "connect/BaseConnect.h"

namespace zarn {

struct SerialSettings {
    std::string path;  // device path to open
    int baud = 0;      // as converted (the leading decimal digits)
};

// Splits at every ':' (exactly two parts, the first not empty) and reads the
// baud rate's leading decimal digits (0 refused); the port becomes a device
// path by SerialDevicePath. False when the string does not qualify; no
// device is touched.
bool ParseSerialConnectString(const std::string& text, SerialSettings* out);

// The device path of a port name. POSIX: a name without '/' is looked up
// under /dev/ ("ttyUSB0" is /dev/ttyUSB0). Windows: names longer than four
// characters get the device prefix ("COM12" is \\.\COM12).
std::string SerialDevicePath(const std::string& port);

// The link (SerialConnectPosix.cpp, SerialConnectWin32.cpp): the line is
// raw 8N1 at the given rate when the driver takes it (else at the rate it
// had), both queues flushed at open and at close.
class SerialConnect : public BaseConnect {
public:
    explicit SerialConnect(std::string connectString);
    ~SerialConnect() override;

protected:
    ZARN_TRANSPORT_OPERATIONS;
    uint64_t Unread() override;

private:
    struct Link;
    std::unique_ptr<Link> link_;
};

}  // namespace zarn
