// The words for what the library or the reader answered, for both shells'
// status lines and messages: "Write failed: wrong access password (status 2)".
#pragma once

#include <cstdint>
#include <string>

namespace zarn::demo {

// Whose status codes a refusal carries. The built-in simulator's codes are
// the project's own and have names; any other reader's codes are its own
// and are shown as numbers.
void SetSimulatorStatusNames(bool on);

// "no reply from the reader within 1 s (result -2)", "the reader refused the
// request with its status 4 (see the reader's manual)", ...
std::string ResultText(int32_t result);

// "Write failed: " + ResultText(result).
std::string FailureText(const std::string& what, int32_t result);

// "the reader closed the connection", ... for a ZR_LINK_REASON_* code.
std::string LinkReasonText(int32_t reason);

// "Connection lost: " + LinkReasonText(reason).
std::string LinkLostText(int32_t reason);

// The transports a connection string can be opened with.
enum class Transport { kTcp = 0, kSerial = 1, kUsb = 2 };
// "TCP Connect OK.", "COM Connect OK.", "USB Connect OK.".
const char* ConnectOkText(Transport transport);

}  // namespace zarn::demo
