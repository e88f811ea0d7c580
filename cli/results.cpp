/*
 * Maps the library's int32 results to the text and exit codes zarnctl reports: zero is success,
 * positive values are statuses the reader answered with, and the ZR_ERR_ codes are failures on the
 * host side. ReportFailure joins ResultMeaning and ExitFor into one stderr line plus an exit code,
 * and ExitCodeHelp describes the same mapping for the help text.
 */
#include "results.h"

#include <cstdio>

#include "ZarnReaderAPI.h"

namespace zarnctl {

const char* ExitCodeHelp() {
    // Keep this table in step with the ExitCode values and with ExitFor.
    return "Exit codes:\n"
           "  0  success\n"
           "  1  the reader refused the request (it answered with a non-zero status)\n"
           "  2  bad arguments, or the request was not sent (result -3)\n"
           "  3  no reply from the reader within 1 s (result -2), or a single inventory\n"
           "     that did not end within --timeout\n"
           "  4  could not connect (or the simulator of --sim could not start)\n";
}

std::string ResultMeaning(int32_t result) {
    switch (result) {
        case ZR_OK: return "success";
        case ZR_ERR_OPEN: return "could not open the connection";
        case ZR_ERR_NO_REPLY: return "no reply from the reader within 1 s";
        case ZR_ERR_NOT_SENT:
            return "not sent: the connection is not open, the transport could not write, or "
                   "the library refused the arguments";
        default:
            // Any positive value is read as a reader status, so 3 gives "the reader refused:
            // status 3".
            if (result > 0) return "the reader refused: status " + std::to_string(result);
            return "unknown result";
    }
}

int ExitFor(int32_t result) {
    if (result == ZR_OK) return kExitOk;
    if (result == ZR_ERR_NO_REPLY) return kExitNoReply;
    if (result == ZR_ERR_OPEN) return kExitNoConnect;
    if (result > 0) return kExitRefused;
    // Anything not matched above ends here, ZR_ERR_NOT_SENT and unlisted negative values alike, so
    // an unknown -5 also exits 2.
    return kExitNotSent;
}

int ReportFailure(const char* call, int32_t result) {
    // The result is cast to int to match %d.
    std::fprintf(stderr, "zarnctl: %s returned %d: %s\n", call, static_cast<int>(result),
                 ResultMeaning(result).c_str());
    return ExitFor(result);
}

}  // namespace zarnctl
