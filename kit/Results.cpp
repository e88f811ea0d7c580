#include "kit/Results.h"

#include "ZarnReaderAPI.h"

namespace zarn::kit {

std::string SimulatorStatusName(int status) {
    switch (status) {
        case 1: return "no tag answered (none seen, or none selected by the match)";
        case 2: return "wrong access password";
        case 3: return "the memory area is locked";
        case 4: return "out of range (address, length, antenna, power or lock code)";
        case 5: return "bad request (malformed data)";
        case 6: return "busy: an inventory is running (stop it first)";
        default: return "";
    }
}

std::string ResultMeaning(int32_t result, Vocabulary vocabulary) {
    const std::string code = " (result " + std::to_string(result) + ")";
    switch (result) {
        case ZR_OK: return "success";
        case ZR_ERR_OPEN:
            return "could not open the connection: the reader is not reachable, or the "
                   "connection is already open" +
                   code;
        case ZR_ERR_NO_REPLY: return "no reply from the reader within 1 s" + code;
        case ZR_ERR_NOT_SENT:
            return "not sent: the connection is not open, the link could not write, or the "
                   "library refused the arguments" +
                   code;
        default: break;
    }
    if (result < 0) return "unknown result" + code;
    const std::string status = std::to_string(result);
    if (vocabulary == Vocabulary::kSimulator) {
        const std::string name = SimulatorStatusName(static_cast<int>(result));
        if (!name.empty()) return "refused by the reader: " + name + " (status " + status + ")";
    }
    return "refused by the reader, status " + status + " (see the reader's manual)";
}

std::string LinkReasonText(int32_t reason) {
    switch (reason) {
        case ZR_LINK_REASON_PEER_CLOSED:
            return "the reader closed the connection (or the serial line or USB device went away)";
        case ZR_LINK_REASON_WRITE_TIMEOUT: return "a write to the reader did not complete in time";
        case ZR_LINK_REASON_DEAD_PEER:
            return "no answer from the reader's host for " +
                   std::to_string(ZR_DEAD_PEER_TIMEOUT_MS / 1000) + " s (at the network level)";
        case ZR_LINK_REASON_ERROR: return "the link failed";
        default: return "the link ended";
    }
}

std::string LinkReasonToken(int32_t reason) {
    switch (reason) {
        case ZR_LINK_REASON_PEER_CLOSED: return "peer-closed";
        case ZR_LINK_REASON_WRITE_TIMEOUT: return "write-timeout";
        case ZR_LINK_REASON_DEAD_PEER: return "dead-peer";
        case ZR_LINK_REASON_ERROR: return "error";
        default: return "ended";
    }
}

}  // namespace zarn::kit
