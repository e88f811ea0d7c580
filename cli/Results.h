// Exit codes of zarnctl and the words for the library's result codes, the
// reader's status codes and the reasons a link ends.
#pragma once

#include <cstdint>
#include <string>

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

// Whose status codes a refusal carries. The simulator's codes are ours and
// have names; any other reader's codes are its own (see its manual).
enum class Vocabulary { kReader, kSimulator };

// The meaning of a status byte (1..255) the simulator answers with;
// "" for a code it does not use.
std::string SimulatorStatusName(int status);

// "no reply from the reader within 1 s (result -2)", "the reader refused the
// request with its status 4 (see the reader's manual)", ...
std::string ResultMeaning(int32_t result, Vocabulary vocabulary = Vocabulary::kReader);

// "the reader closed the connection", "no answer from the reader's host at
// the network level", ... for a ZR_LINK_REASON_* code.
std::string LinkReasonText(int32_t reason);
// A short token for scripts: "peer-closed", "write-timeout", "dead-peer",
// "error".
std::string LinkReasonToken(int32_t reason);

// The exit code for a library result (0, -1, -2, -3, 1..255).
int ExitFor(int32_t result);

}  // namespace zarn::cli
