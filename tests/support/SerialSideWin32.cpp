#include <winsock2.h>

#include <cstdlib>

#include "tests/support/SerialSide.h"

namespace zarn::testing {

namespace {

// The session with zarn-pty-bridge: while the connection stays open, the
// bridge relays the COM port's pty to the simulator.
class BridgedSide : public SerialSide {
public:
    BridgedSide(SOCKET bridge, std::string connectString)
        : bridge_(bridge), connectString_(std::move(connectString)) {}
    ~BridgedSide() override { closesocket(bridge_); }
    const std::string& ConnectString() const override { return connectString_; }

private:
    SOCKET bridge_;
    std::string connectString_;
};

bool StartWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Receives exactly `size` bytes; false when the connection ended first.
bool ReceiveAll(SOCKET s, char* buffer, int size) {
    for (int got = 0; got < size;) {
        const int n = ::recv(s, buffer + got, size - got, 0);
        if (n <= 0) return false;
        got += n;
    }
    return true;
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

bool SerialSideAvailable(std::string* why) {
    if (!Environment("ZARN_TEST_COM_PORT").empty() &&
        Environment("ZARN_TEST_PTY_BRIDGE").find(':') != std::string::npos)
        return true;
    *why = "no COM port mapped to zarn-pty-bridge (run through tests/windows/with_serial_port.sh)";
    return false;
}

std::unique_ptr<SerialSide> OpenSerialSide(zarn::sim::Simulator& sim, std::string* why) {
    const std::string port = Environment("ZARN_TEST_COM_PORT");
    const std::string bridge = Environment("ZARN_TEST_PTY_BRIDGE");
    const size_t colon = bridge.rfind(':');
    if (port.empty() || colon == std::string::npos) {
        *why = "no COM port mapped to zarn-pty-bridge";
        return nullptr;
    }
    const int simPort = sim.ListenTcp("127.0.0.1", 0);
    SOCKET s = StartWinsock() ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<u_short>(std::atoi(bridge.c_str() + colon + 1)));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A bridge still busy with an earlier session would leave this test
    // waiting for its answer without end: ten seconds, then a failure that
    // says so.
    const DWORD answerWaitMs = 10000;
    if (s != INVALID_SOCKET)
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&answerWaitMs),
                   sizeof answerWaitMs);
    const std::string request = std::to_string(simPort) + "\n";
    char answer[3] = {};
    // The bridge answers once it relays: only then may the port be used.
    const bool taken = simPort > 0 && s != INVALID_SOCKET &&
                       ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
                       ::send(s, request.data(), static_cast<int>(request.size()), 0) ==
                           static_cast<int>(request.size()) &&
                       ReceiveAll(s, answer, 3) && std::string(answer, 3) == "ok\n";
    if (!taken) {
        if (s != INVALID_SOCKET) closesocket(s);
        *why = "zarn-pty-bridge at " + bridge + " did not take the session within 10 s";
        return nullptr;
    }
    return std::make_unique<BridgedSide>(s, port + ":115200");
}

const char* SerialSideName() {
    return "SerialCom";
}

}  // namespace zarn::testing
