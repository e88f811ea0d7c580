// The words for what the library or the reader answered, and for why a link
// ended: one text per code for every program, so a log line of the gateway,
// a zarnctl error and a demo status line say the same thing.
#pragma once

#include <cstdint>
#include <string>

namespace zarn::kit {

// Whose status codes a refusal carries. The simulator's codes are the
// project's own and have names; any other reader's codes are its own (see
// its manual) and are shown as numbers, never guessed at.
enum class Vocabulary { kReader, kSimulator };

// The meaning of a status byte (1..255) the simulator answers with; "" for
// a code it does not use.
std::string SimulatorStatusName(int status);

// "success", "no reply from the reader within 1 s (result -2)", "refused by
// the reader: wrong access password (status 2)", "refused by the reader,
// status 4 (see the reader's manual)".
std::string ResultMeaning(int32_t result, Vocabulary vocabulary = Vocabulary::kReader);

// "the reader closed the connection (or ...)", "no answer from the reader's
// host for 10 s (at the network level)" ... for a ZR_LINK_REASON_* code.
std::string LinkReasonText(int32_t reason);
// A short token for scripts and JSON: "peer-closed", "write-timeout",
// "dead-peer", "error", "ended".
std::string LinkReasonToken(int32_t reason);

}  // namespace zarn::kit
