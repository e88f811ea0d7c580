// Explaining a failed open on Windows: Winsock for the TCP side, the port's
// own open error for the serial side.
#include <winsock2.h>
// clang-format off
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <optional>
#include <string>

#include "kit/Connection.h"
#include "kit/ConnectionSystem.h"

namespace zarn::kit {
namespace {

// Holds a reference on Winsock for as long as it lives.
struct WinsockUse {
    WinsockUse() {
        WSADATA data;
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockUse() {
        if (ok) WSACleanup();
    }
    bool ok = false;
};

// A connect of our own to IP:PORT within `timeoutMs`: 0 when it succeeded,
// else the Winsock error it failed with (WSAETIMEDOUT when no answer came in
// time).
int ConnectError(const std::string& ip, int port, int timeoutMs) {
    WinsockUse winsock;
    if (!winsock.ok) return WSASYSNOTREADY;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) return WSAEINVAL;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return WSAGetLastError();
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    int error = 0;
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            // A refused connect shows in the exception set.
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
            const int ready = select(0, nullptr, &writable, &failed, &tv);
            if (ready == 0) {
                error = WSAETIMEDOUT;
            } else if (ready < 0) {
                error = WSAGetLastError();
            } else {
                int len = sizeof error;
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0)
                    error = WSAGetLastError();
            }
        }
    }
    closesocket(s);
    return error;
}

// The system's words for an error code, without the trailing line break.
std::string SystemMessage(int error) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message =
        n > 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(error);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' '))
        message.pop_back();
    return message;
}

}  // namespace

}  // namespace zarn::kit

namespace zarn::kit::system {

ConnectAttempt TryConnect(const std::string& ip, int port, int timeoutMs) {
    const int error = ConnectError(ip, port, timeoutMs);
    switch (error) {
        case 0: return {ConnectOutcome::kConnected, ""};
        case WSAECONNREFUSED: return {ConnectOutcome::kRefused, SystemMessage(error)};
        case WSAETIMEDOUT: return {ConnectOutcome::kTimedOut, SystemMessage(error)};
        case WSAENETUNREACH:
        case WSAEHOSTUNREACH: return {ConnectOutcome::kUnreachable, SystemMessage(error)};
        default: return {ConnectOutcome::kOther, SystemMessage(error)};
    }
}

bool Resolve(const std::string& host, bool numericOnly, std::string* ip, std::string* error) {
    WinsockUse winsock;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        *error = rc != 0 ? SystemMessage(rc) : "no address";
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
    const std::string port = colon == std::string::npos ? connection : connection.substr(0, colon);
    // The library opens COM10 and above in the device namespace.
    const std::string path =
        port.size() > 4 && port.rfind("\\\\", 0) != 0 ? "\\\\.\\" + port : port;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return "there is no port " + port;
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            return port +
                   " is in use (another program holds it: the library opens ports "
                   "exclusively)";
        return "could not open " + port + ": " + SystemMessage(static_cast<int>(error));
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    const bool serial = GetCommState(h, &dcb) != 0;
    CloseHandle(h);
    if (!serial) return port + " is not a serial port";
    return "could not open " + port + " (it opens now: was it busy a moment ago?)";
}

}  // namespace zarn::kit
