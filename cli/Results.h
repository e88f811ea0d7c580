// Exit codes of zarnctl, and how the library's results map to them.
#pragma once

#include <cstdint>
#include <string>

#include "kit/Results.h"

namespace zarn::cli {

enum ExitCode : int {
    kExitOk = 0,         // success
    kExitRefused = 1,    // the reader answered with a non-zero status
    kExitNotSent = 2,    // bad arguments, or the library sent nothing (-3)
    kExitNoReply = 3,    // no reply from the reader within 1 s (-2), or no read end
    kExitNoConnect = 4,  // the connection could not be opened
    kExitLinkLost = 5,   // the link to the reader ended while the tool used it
    kExitNoTag = 6,      // read, write --verify: no tag answered, or it read back other data
};

// The help text's table of exit codes.
const char* ExitCodeHelp();

// The words for results and link reasons are every program's.
using kit::LinkReasonText;
using kit::LinkReasonToken;
using kit::ResultMeaning;
using kit::Vocabulary;

// The exit code for a library result (0, -1, -2, -3, 1..255).
int ExitFor(int32_t result);

}  // namespace zarn::cli
