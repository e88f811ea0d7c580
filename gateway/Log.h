// One line per event on stderr: "TIME zarn-gateway[ID]: message". Lines are
// written whole, so threads never interleave within a line. Never pass a
// secret.
#pragma once

#include <string>

namespace zarn::gateway {

void SetLogName(const std::string& gatewayId);
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zarn::gateway
