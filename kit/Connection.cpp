#include "kit/Connection.h"

#include <cctype>

#include "ZarnReaderAPI.h"
#include "kit/Args.h"
#include "kit/ConnectionSystem.h"

namespace zarn::kit {
namespace {

std::string Quote(const std::string& s) {
    return "\"" + s + "\"";
}

bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

std::optional<std::string> ParseIpv4(const std::string& text) {
    const std::vector<std::string> parts = Split(text, '.');
    if (parts.size() != 4) return std::nullopt;
    std::string canonical;
    int sum = 0;
    for (const std::string& part : parts) {
        if (!AllDigits(part) || part.size() > 3) return std::nullopt;
        const int octet = std::stoi(part);
        if (octet > 255) return std::nullopt;
        sum += octet;
        if (!canonical.empty()) canonical += '.';
        canonical += std::to_string(octet);
    }
    if (sum == 0 || sum == 4 * 255) return std::nullopt;
    return canonical;
}

ConnectionSpec ParseConnection(const std::string& text, bool serial, bool usb,
                               const std::string& what) {
    ConnectionSpec spec;
    if (usb) {
        spec.kind = ConnectionSpec::Kind::kUsb;
        spec.text = text.empty() ? "UHF READER" : text;
        return spec;
    }
    const bool comPort = text.size() > 3 && (text[0] == 'C' || text[0] == 'c') &&
                         (text[1] == 'O' || text[1] == 'o') && (text[2] == 'M' || text[2] == 'm') &&
                         std::isdigit(static_cast<unsigned char>(text[3]));
    if (serial || text.compare(0, 5, "/dev/") == 0 || comPort) {
        spec.kind = ConnectionSpec::Kind::kSerial;
        const size_t colon = text.rfind(':');
        const std::string port = colon == std::string::npos ? text : text.substr(0, colon);
        const std::string baud = colon == std::string::npos ? "" : text.substr(colon + 1);
        if (port.empty())
            throw BadValue(what + ": " + Quote(text) +
                           " names no serial port: give PORT:BAUD (/dev/ttyUSB0:115200)");
        if (!AllDigits(baud))
            throw BadValue(what + ": " + Quote(text) +
                           " names a serial port without a baud rate: give PORT:BAUD (" + port +
                           ":115200)");
        spec.text = text;
        return spec;
    }
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        throw BadValue(what + ": " + Quote(text) + " has no port: give HOST:PORT (" + text +
                       ":9090), or PORT:BAUD for a serial port");
    spec.host = text.substr(0, colon);
    if (spec.host.empty())
        throw BadValue(what + ": " + Quote(text) +
                       " has no host: give HOST:PORT (192.168.1.116:9090)");
    if (spec.host.find(':') != std::string::npos || spec.host.front() == '[')
        throw BadValue(what + ": " + Quote(text) +
                       " is not HOST:PORT with a host name or IPv4 address (the library speaks "
                       "IPv4)");
    spec.port = static_cast<int>(ParseNumber(text.substr(colon + 1), what + ": port", 1, 65535));
    return spec;
}

std::string ResolveIPv4(const std::string& host) {
    if (std::optional<std::string> ip = ParseIpv4(host)) return *ip;
    const std::string how =
        "write four decimal numbers 0-255 (192.168.1.116), not 0.0.0.0 or 255.255.255.255";
    if (host.find_first_not_of("0123456789.") == std::string::npos)
        throw BadValue(Quote(host) + " is not a reader's IPv4 address: " + how);
    std::string ip, error;
    // A numeric form the resolver reads by itself (inet_aton's "127.1",
    // octal and hexadecimal parts) is refused, not looked up as a name.
    if (system::Resolve(host, true, &ip, &error))
        throw BadValue(Quote(host) + " is a numeric address form the tools do not take: " + how);
    if (!system::Resolve(host, false, &ip, &error))
        throw BadValue("the host name " + Quote(host) + " does not resolve to an IPv4 address (" +
                       error + ")");
    return ip;
}

std::string ExplainTcpFailure(const std::string& ip, int port, long tookMs) {
    const std::string where = "port " + std::to_string(port) + " at " + ip;
    // The library waits ZR_TCP_CONNECT_TIMEOUT_MS for an answer; an open
    // that took about that long timed out.
    if (tookMs >= ZR_TCP_CONNECT_TIMEOUT_MS - 250)
        return "no answer from " + where + " within " +
               std::to_string(ZR_TCP_CONNECT_TIMEOUT_MS / 1000) +
               " s (the attempt timed out: is the reader on, and the address right?)";
    const system::ConnectAttempt attempt = system::TryConnect(ip, port, 1000);
    switch (attempt.outcome) {
        case system::ConnectOutcome::kConnected:
            return "a TCP connection to " + where + " succeeds, but the library could not open it";
        case system::ConnectOutcome::kRefused:
            return "the connection was refused (nothing listens on " + where + ")";
        case system::ConnectOutcome::kTimedOut:
            return "no answer from " + where + " (the attempt timed out)";
        case system::ConnectOutcome::kUnreachable:
            return ip + " is unreachable (" + attempt.error + ")";
        case system::ConnectOutcome::kOther: break;
    }
    return "connecting to " + where + " failed: " + attempt.error;
}

}  // namespace zarn::kit
