#include "connect/TcpConnect.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#endif

#include "protocol/text.h"

namespace zarn {

bool ParseTcpConnectString(const std::string& text, TcpAddress* out) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return false;
    const std::string ip = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    out->port = static_cast<int>(ReadDecimal(port.c_str()));
    out->address = static_cast<uint32_t>(inet_addr(ip.c_str()));
    return out->address != INADDR_NONE && out->address != 0 && out->port != 0;
}

}  // namespace zarn
