// The command topic: <prefix>/<gateway>/<reader>/cmd carries
// {"requestId": ..., "command": "...", "args": {...}}; the answer goes to
// .../cmd/response with the same requestId, the result code and its meaning.
// A command is parsed and checked completely before anything is sent, so bad
// input gets a clear error and the reader never sees it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarn::gateway {

enum class CommandKind { kStart, kStop, kInfo, kGetPower, kSetPower, kSetClock, kWrite, kLock };

struct Command {
    nlohmann::ordered_json requestId;  // echoed as given; null when absent
    // When the command stops being valid, and when it was sent (ms since
    // 1970 UTC; -1 when not given): a command that waited (in the broker
    // while the gateway was away, or in the queue) is not run late.
    int64_t expiresAtMs = -1;
    int64_t sentAtMs = -1;
    CommandKind kind = CommandKind::kInfo;
    std::string name;
    // setPower: 24 entries, -1 leaves an antenna unchanged
    std::vector<int32_t> powers;
    // setClock
    bool clockNow = true;
    uint32_t seconds = 0, micros = 0;
    // write and lock
    uint32_t antennaMask = 1;
    int area = 0;        // write: 1 EPC .. 4 reserved; lock: 0..255
    int lockAction = 0;  // lock: 0..255
    std::string data;    // write: hex words
    uint16_t start = 0;  // write: start word
    int matchArea = 1;
    std::string matchHex;  // "" = no match filter
    uint16_t matchStart = 0;
    std::string password;  // "" = none
    uint8_t option = 0;
};

// A command that cannot be carried out as given; carries what the response
// needs to name the request.
class CommandError : public std::runtime_error {
public:
    CommandError(nlohmann::ordered_json requestId, std::string command, const std::string& message)
        : std::runtime_error(message),
          requestId(std::move(requestId)),
          command(std::move(command)) {}
    nlohmann::ordered_json requestId;
    std::string command;
};

// The command names, for messages and the README.
const char* CommandNames();

// Parses and checks a payload. Throws CommandError.
Command ParseCommand(const std::string& payload);

// The result of a request to the reader and what it returned.
struct Outcome {
    int32_t result = 0;
    nlohmann::ordered_json data;  // null when nothing to return
};

// Why `c` is too old to run at `nowMs` ("" when it is not): past its
// expiresAt, or sent more than `maxAgeS` seconds ago (0: no limit by age).
std::string StaleReason(const Command& c, int64_t nowMs, int maxAgeS);

// A refusal of a command that was not parsed (the gateway is busy, the
// reader unknown): the requestId and command are taken from the payload
// when it has them.
std::string RefusalJson(const std::string& payload, const std::string& error);

// Carries out info, getPower, setPower, setClock, write and lock on the
// connection (start and stop belong to the reader's supervisor).
Outcome ExecuteRequest(const Command& command, const char* connection);

// "success", "no reply from the reader within 1 s", "the reader refused: status 3"...
std::string ResultMeaning(int32_t result);

// The response document.
std::string ResponseJson(const nlohmann::ordered_json& requestId, const std::string& command,
                         int32_t result, const std::string& meaning,
                         const nlohmann::ordered_json& data, const std::string& error);

// Response to a request that was refused before anything was sent.
std::string ErrorResponseJson(const CommandError& e);

}  // namespace zarn::gateway
