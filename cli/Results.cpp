#include "cli/Results.h"

#include "ZarnReaderAPI.h"

namespace zarn::cli {

const char* ExitCodeHelp() {
    return "Exit codes:\n"
           "  0  success\n"
           "  1  the reader refused the request (it answered with a non-zero status)\n"
           "  2  bad arguments, or the request was not sent (result -3)\n"
           "  3  no reply from the reader within 1 s (result -2), or a single inventory\n"
           "     that did not end within --timeout\n"
           "  4  could not connect (or the simulator of --sim could not start)\n"
           "  5  the link to the reader was lost (and not restored by --reconnect)\n"
           "  6  read, write --verify: no tag answered, or none read back the data\n";
}

std::string SimulatorStatusName(int status) {
    switch (status) {
        case 1: return "no tag answered (none seen, or none selected by the match)";
        case 2: return "wrong access password";
        case 3: return "the memory area is locked";
        case 4: return "out of range (address, length, antenna, power or lock code)";
        case 5: return "bad request (malformed data)";
        case 6: return "busy: an inventory is running (zarnctl stop)";
        default: return "";
    }
}

std::string ResultMeaning(int32_t result, Vocabulary vocabulary) {
    const std::string code = " (result " + std::to_string(result) + ")";
    switch (result) {
        case ZR_OK: return "success";
        case ZR_ERR_OPEN: return "could not open the connection" + code;
        case ZR_ERR_NO_REPLY: return "no reply from the reader within 1 s" + code;
        case ZR_ERR_NOT_SENT:
            return "not sent: the connection is not open, the transport could not write, or "
                   "the library refused the arguments" +
                   code;
        default: break;
    }
    if (result < 0) return "unknown result" + code;
    const std::string status = std::to_string(result);
    if (vocabulary == Vocabulary::kSimulator) {
        std::string name = SimulatorStatusName(static_cast<int>(result));
        if (!name.empty())
            return "the reader refused the request: " + name + " (status " + status + ")";
    }
    return "the reader refused the request with its status " + status +
           " (see the reader's manual)";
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

int ExitFor(int32_t result) {
    if (result == ZR_OK) return kExitOk;
    if (result == ZR_ERR_NO_REPLY) return kExitNoReply;
    if (result == ZR_ERR_OPEN) return kExitNoConnect;
    if (result > 0) return kExitRefused;
    return kExitNotSent;
}

}  // namespace zarn::cli
