// The serial port through which a conformance test reaches its simulator,
// per platform:
//   POSIX (serial_side_posix.cpp): a pseudo-terminal the simulator serves.
//   Windows (serial_side_win32.cpp): a COM port that Wine maps to the pty
//     of zarn-pty-bridge (pty_bridge.cpp), which relays it to the
//     simulator's TCP port. The script that runs the test under Wine
//     (tests/windows/with_serial_port.sh) starts the bridge, maps the port
//     and names both in the environment: ZARN_TEST_COM_PORT (COM21) and
//     ZARN_TEST_PTY_BRIDGE (127.0.0.1:PORT).
// Either way the simulator stays in the test, which can look at and change
// the simulated device.
#pragma once

#include <memory>
#include <string>

#include "sim/Simulator.h"

namespace zarn::testing {

// Holds the serial side open; destroy it before the simulator.
class SerialSide {
public:
    virtual ~SerialSide() = default;
    // The connection string the library opens: "PORT:115200".
    virtual const std::string& ConnectString() const = 0;
};

// Whether this machine has a serial side (a test without one skips);
// `*why` says why not.
bool SerialSideAvailable(std::string* why);

// The serial side of `sim`; null with `*why` set when it failed.
std::unique_ptr<SerialSide> OpenSerialSide(zarn::sim::Simulator& sim, std::string* why);

// How the test names the serial transport: "SerialPty" or "SerialCom".
const char* SerialSideName();

}  // namespace zarn::testing
