#include "demo/core/ResultText.h"

#include <atomic>

#include "ZarnReaderAPI.h"

namespace zarn::demo {

namespace {

std::atomic<bool> g_simulatorNames{false};

// The simulator's status codes (zarn-reader-sim --help lists them).
const char* SimulatorStatusName(int32_t status) {
    switch (status) {
        case 1: return "no tag answered (none seen, or none selected by the match)";
        case 2: return "wrong access password";
        case 3: return "the memory area is locked";
        case 4: return "out of range (address, length, antenna, power or lock code)";
        case 5: return "bad request (malformed data)";
        case 6: return "busy: an inventory is running (Stop it first)";
        default: return nullptr;
    }
}

}  // namespace

void SetSimulatorStatusNames(bool on) {
    g_simulatorNames.store(on);
}

std::string ResultText(int32_t result) {
    const std::string code = " (result " + std::to_string(result) + ")";
    switch (result) {
        case ZR_OK: return "success";
        case ZR_ERR_OPEN:
            return "the connection could not be opened: the reader is not reachable, or the "
                   "connection is already open" +
                   code;
        case ZR_ERR_NO_REPLY: return "no reply from the reader within 1 s" + code;
        case ZR_ERR_NOT_SENT:
            return "not sent: not connected, the link could not write, or the library refused "
                   "the input" +
                   code;
        default: break;
    }
    if (result < 0) return "unknown result" + code;
    if (g_simulatorNames.load()) {
        if (const char* name = SimulatorStatusName(result))
            return std::string("the reader refused the request: ") + name + " (status " +
                   std::to_string(result) + ")";
    }
    return "the reader refused the request with its status " + std::to_string(result) +
           " (see the reader's manual)";
}

std::string FailureText(const std::string& what, int32_t result) {
    return what + ": " + ResultText(result);
}

std::string LinkReasonText(int32_t reason) {
    switch (reason) {
        case ZR_LINK_REASON_PEER_CLOSED:
            return "the reader closed the connection (or the serial line or USB device went "
                   "away)";
        case ZR_LINK_REASON_WRITE_TIMEOUT: return "a write to the reader did not complete in time";
        case ZR_LINK_REASON_DEAD_PEER:
            return "no answer from the reader's host for " +
                   std::to_string(ZR_DEAD_PEER_TIMEOUT_MS / 1000) + " s (at the network level)";
        case ZR_LINK_REASON_ERROR: return "the link failed";
        default: return "the link ended";
    }
}

std::string LinkLostText(int32_t reason) {
    return "Connection lost: " + LinkReasonText(reason);
}

const char* ConnectOkText(Transport transport) {
    switch (transport) {
        case Transport::kSerial: return "COM Connect OK.";
        case Transport::kUsb: return "USB Connect OK.";
        default: return "TCP Connect OK.";
    }
}

}  // namespace zarn::demo
