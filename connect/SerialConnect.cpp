#include "connect/SerialConnect.h"

#include "protocol/text.h"

namespace zarn {

bool ParseSerialConnectString(const std::string& text, SerialSettings* out) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return false;
    const std::string port = text.substr(0, colon);
    const std::string baud = text.substr(colon + 1);
    if (port.empty()) return false;
    out->baud = static_cast<int>(ReadDecimal(baud.c_str()));
    if (out->baud == 0) return false;
    out->path = SerialDevicePath(port);
    return true;
}

}  // namespace zarn
