// The platform parts of kit/Connection.h: the system calls behind the
// portable logic of Connection.cpp, one file per platform
// (ConnectionPosix.cpp, ConnectionWin32.cpp).
#pragma once

#include <string>

namespace zarn::kit::system {

// The outcome of a connect attempt, as far as the words for it differ.
enum class ConnectOutcome { kConnected, kRefused, kTimedOut, kUnreachable, kOther };

struct ConnectAttempt {
    ConnectOutcome outcome = ConnectOutcome::kOther;
    std::string error;  // the system's words for the failure
};

// A TCP connect of our own to IP:PORT within `timeoutMs`.
ConnectAttempt TryConnect(const std::string& ip, int port, int timeoutMs);

// The resolver, IPv4 only. With `numericOnly` it reads the numeric forms it
// knows and looks nothing up. Returns true with the dotted address in
// *ip, else false with the system's words in *error.
bool Resolve(const std::string& host, bool numericOnly, std::string* ip, std::string* error);

}  // namespace zarn::kit::system
