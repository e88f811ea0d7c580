// The words for what the library or the reader answered, for the demo's
// status lines and messages: "Write failed: wrong access password (status 2)".
#pragma once

#include <QString>
#include <cstdint>

// Whose status codes a refusal carries. The built-in simulator's codes
// (ZarnReaderDemo --sim) are the project's own and have names; any other
// reader's codes are its own and are shown as numbers.
void SetSimulatorStatusNames(bool on);

// "no reply from the reader within 1 s (result -2)", "the reader refused the
// request with its status 4 (see the reader's manual)", ...
QString ResultText(int32_t result);

// "Write failed: " + ResultText(result).
QString FailureText(const QString& what, int32_t result);

// "the reader closed the connection", ... for a ZR_LINK_REASON_* code.
QString LinkReasonText(int32_t reason);
