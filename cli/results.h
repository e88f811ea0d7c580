// Exit codes of zarnctl and the words for the library's result codes.
#pragma once

#include <cstdint>
#include <string>

namespace zarnctl {

enum ExitCode : int {
    kExitOk = 0,         // success
    kExitRefused = 1,    // the reader answered with a non-zero status
    kExitNotSent = 2,    // bad arguments, or the library sent nothing (-3)
    kExitNoReply = 3,    // no reply from the reader within 1 s (-2), or no read end
    kExitNoConnect = 4,  // the connection could not be opened
};

// The help text's table of exit codes.
const char* ExitCodeHelp();

// "no reply from the reader within 1 s", "the reader refused: status 3", ...
std::string ResultMeaning(int32_t result);

// The exit code for a library result (0, -2, -3, 1..255).
int ExitFor(int32_t result);

// Prints "zarnctl: CALL returned R: MEANING" on stderr and returns the exit
// code for R.
int ReportFailure(const char* call, int32_t result);

}  // namespace zarnctl
