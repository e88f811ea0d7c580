// The options of a scripted run, the same in both shells:
//   --connect HOST:PORT --read [--antennas LIST] --quit-after SECONDS
//   --export-csv FILE
// connect, start a continuous EPC read, and after the given time write the
// list shown (the Export button's CSV) and exit 0; any failure exits
// non-zero with the reason on standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarn::demo {

struct ScriptedRun {
    std::string connect;  // HOST:PORT
    bool read = false;
    uint32_t antennaMask = 1;
    uint32_t quitAfterMs = 0;  // 0: not given
    std::string csvPath;

    bool Active() const { return !connect.empty(); }
};

// Checks "HOST:PORT": a host and a port 1-65535.
bool ValidHostPort(const std::string& text, std::string* error);
// "2.5" seconds to milliseconds (0.1 s to a day).
std::optional<uint32_t> ParseSeconds(const std::string& text, std::string* error);

// Takes the scripted-run options out of `args` (program name excluded);
// the other arguments stay in `args`. Returns false with `error` set on a
// bad value or a missing option that the others need (--connect needs
// --read, --quit-after and --export-csv, and they need --connect).
bool TakeScriptedRun(std::vector<std::string>& args, ScriptedRun* run, std::string* error);

// Checks an already parsed set (the Qt shell parses with its own parser).
bool CheckScriptedRun(const ScriptedRun& run, bool anyGiven, std::string* error);

}  // namespace zarn::demo
