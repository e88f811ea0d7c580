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

int ExitFor(int32_t result) {
    if (result == ZR_OK) return kExitOk;
    if (result == ZR_ERR_NO_REPLY) return kExitNoReply;
    if (result == ZR_ERR_OPEN) return kExitNoConnect;
    if (result > 0) return kExitRefused;
    return kExitNotSent;
}

}  // namespace zarn::cli
