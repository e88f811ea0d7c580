// Explaining a failed open on POSIX systems, and the system resolver.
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
#include <optional>
#include <string>

#include "kit/Connection.h"
#include "kit/ConnectionSystem.h"

namespace zarn::kit::system {

ConnectAttempt TryConnect(const std::string& ip, int port, int timeoutMs) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    int error = 0;
    if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) {
        error = EINVAL;
    } else if (int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); fd < 0) {
        error = errno;
    } else {
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                const int ready = poll(&p, 1, timeoutMs);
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
    }
    switch (error) {
        case 0: return {ConnectOutcome::kConnected, ""};
        case ECONNREFUSED: return {ConnectOutcome::kRefused, std::strerror(error)};
        case ETIMEDOUT: return {ConnectOutcome::kTimedOut, std::strerror(error)};
        case ENETUNREACH:
        case EHOSTUNREACH: return {ConnectOutcome::kUnreachable, std::strerror(error)};
        default: return {ConnectOutcome::kOther, std::strerror(error)};
    }
}

bool Resolve(const std::string& host, bool numericOnly, std::string* ip, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        *error = rc != 0 ? gai_strerror(rc) : "no address";
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
              sizeof text);
    freeaddrinfo(found);
    *ip = text;
    return true;
}

}  // namespace zarn::kit::system

namespace zarn::kit {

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

}  // namespace zarn::kit
