// A reader on a serial port, through POSIX termios: "PORT:BAUD".
// PORT is a device path ("/dev/ttyUSB0"); a name without '/' is looked up
// under /dev/ ("ttyUSB0"), the counterpart of the Windows device prefix.
#pragma once

#include <string>

#include "connect/BaseConnect.h"
#include "connect/WakeUpFd.h"

namespace zarn {

struct SerialSettings {
    std::string path;  // device path to open
    int baud = 0;      // as converted (the leading decimal digits)
};

// Splits at every ':' (exactly two parts, the first not empty) and reads the
// baud rate's leading decimal digits (0 refused). False when the string does
// not qualify; no device is touched.
bool ParseSerialConnectString(const std::string& text, SerialSettings* out);

// Opens `path` as the serial line of one connection: exclusively (a second
// open by this or another process fails), raw 8N1 at `baud` when the driver
// takes it (else at the rate it had), both queues flushed. -1 on failure.
int OpenSerialPort(const std::string& path, int baud);

class SerialConnect : public BaseConnect {
public:
    // Write time-out: 2000 ms plus 50 ms per byte.
    static constexpr int kWriteTimeoutMs = 2000;
    static constexpr int kWriteTimeoutPerByteMs = 50;

    explicit SerialConnect(std::string connectString);
    ~SerialConnect() override;

    bool Open() override;

protected:
    bool WriteBytes(const uint8_t* data, int count) override;
    void ReceiveLoop() override;
    void ShutdownLink() override;
    void ReleaseLink() override;

private:
    int port_ = -1;
    WakeUpFd wake_;  // ends the receive loop's poll on Close
};

}  // namespace zarn
