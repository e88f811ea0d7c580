#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "ZarnReaderAPI.h"
#include "cli/Connection.h"

namespace zarn::cli {
namespace {

// A connect of our own to IP:PORT within `timeoutMs`: 0 when it succeeded,
// else the errno it failed with (ETIMEDOUT when no answer came in time).
int TryConnect(const std::string& ip, int port, int timeoutMs) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) return EINVAL;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    int error = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int ready = poll(&p, 1, timeoutMs);
            if (ready == 0) {
                error = ETIMEDOUT;
            } else if (ready < 0) {
                error = errno;
            } else {
                socklen_t len = sizeof error;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
            }
        }
    }
    close(fd);
    return error;
}

}  // namespace

std::string ResolveIPv4(const std::string& host) {
    in_addr numeric{};
    if (inet_pton(AF_INET, host.c_str(), &numeric) == 1) return host;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr)
        throw std::runtime_error("the host name \"" + host +
                                 "\" does not resolve to an IPv4 address (" +
                                 (rc != 0 ? gai_strerror(rc) : "no address") + ")");
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
              sizeof text);
    freeaddrinfo(found);
    return text;
}

std::string ExplainTcpFailure(const std::string& ip, int port, long tookMs) {
    const std::string where = "port " + std::to_string(port) + " at " + ip;
    // The library waits ZR_TCP_CONNECT_TIMEOUT_MS for an answer; an open
    // that took about that long timed out.
    if (tookMs >= ZR_TCP_CONNECT_TIMEOUT_MS - 250)
        return "no answer from " + where + " within " +
               std::to_string(ZR_TCP_CONNECT_TIMEOUT_MS / 1000) +
               " s (the attempt timed out: is the reader on, and the address right?)";
    int error = TryConnect(ip, port, 1000);
    switch (error) {
        case 0:
            return "a TCP connection to " + where + " succeeds, but the library could not open it";
        case ECONNREFUSED: return "the connection was refused (nothing listens on " + where + ")";
        case ETIMEDOUT: return "no answer from " + where + " (the attempt timed out)";
        case ENETUNREACH:
        case EHOSTUNREACH: return ip + " is unreachable (" + std::strerror(error) + ")";
        default: return "connecting to " + where + " failed: " + std::strerror(error);
    }
}

std::string ExplainSerialFailure(const std::string& connection) {
    const size_t colon = connection.rfind(':');
    std::string port = colon == std::string::npos ? connection : connection.substr(0, colon);
    // The library looks bare names up under /dev/.
    if (port.find('/') == std::string::npos) port = "/dev/" + port;
    struct stat st {};
    if (stat(port.c_str(), &st) != 0) return "there is no device " + port;
    if (access(port.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
        return "no permission to open " + port +
               " (its group, usually dialout, gives it: " + "usermod -aG dialout \"$USER\")";
    if (!S_ISCHR(st.st_mode)) return port + " is not a serial port";
    return "could not open " + port +
           " (another program may hold it: the library opens ports exclusively)";
}

}  // namespace zarn::cli
