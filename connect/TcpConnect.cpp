#include "connect/TcpConnect.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#endif

#include "protocol/Text.h"

namespace zarn {

namespace {

// A dotted quad: four decimal numbers of one to three digits, each at most
// 255, joined by single dots, nothing else. A leading zero is just a zero
// (192.168.001.010 is 192.168.1.10): configurations pad addresses, and the
// octal reading of the system's inet_addr would connect to another reader.
// Its shorthand forms (127.1, one 32-bit number, hex) are refused too.
bool ParseDottedQuad(const std::string& text, uint32_t* hostOrder) {
    uint32_t address = 0;
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        unsigned value = 0;
        int digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        address = (address << 8) | value;
    }
    if (pos != text.size()) return false;
    *hostOrder = address;
    return true;
}

}  // namespace

bool ParseTcpConnectString(const std::string& text, TcpAddress* out) {
    std::string ip, port;
    if (!SplitAtColon(text, &ip, &port)) return false;
    uint32_t address = 0;
    if (!ParseDottedQuad(ip, &address) || address == 0 || address == 0xFFFFFFFFu) return false;
    out->address = htonl(address);
    out->port = static_cast<int>(ReadDecimal(port.c_str()));
    // Only the low 16 bits travel: a port that comes to 0 is refused.
    return (out->port & 0xFFFF) != 0;
}

}  // namespace zarn
