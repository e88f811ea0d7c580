#include "connect/TcpConnect.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#endif

#include "protocol/Text.h"

namespace zarn {

bool ParseTcpConnectString(const std::string& text, TcpAddress* out) {
    std::string ip, port;
    if (!SplitAtColon(text, &ip, &port)) return false;
    out->port = static_cast<int>(ReadDecimal(port.c_str()));
    out->address = static_cast<uint32_t>(inet_addr(ip.c_str()));
    return out->address != INADDR_NONE && out->address != 0 && out->port != 0;
}

}  // namespace zarn
