#include "connect/SerialConnect.h"

#include "protocol/Text.h"

namespace zarn {

bool ParseSerialConnectString(const std::string& text, SerialSettings* out) {
    std::string port, baud;
    if (!SplitAtColon(text, &port, &baud) || port.empty()) return false;
    out->baud = static_cast<int>(ReadDecimal(baud.c_str()));
    if (out->baud == 0) return false;
    out->path = SerialDevicePath(port);
    return true;
}

}  // namespace zarn
