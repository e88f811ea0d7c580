// Preparing a connection string for the library, and saying in words why
// an open failed. The library takes dotted IPv4 addresses only and answers
// a failed open with -1; these fill both gaps on the tool's side.
#pragma once

#include <string>

namespace zarn::cli {

// A host name or dotted IPv4 address to a dotted IPv4 address. Throws
// std::runtime_error saying why the name does not resolve.
std::string ResolveIPv4(const std::string& host);

// Why a TCP open of IP:PORT failed: "the connection was refused (nothing
// listens on port 9090 at 192.168.1.116)", "no answer within 3 s (the
// attempt timed out) ...". `tookMs` is how long the library's open took;
// a quick failure is looked into with a connect attempt of our own.
std::string ExplainTcpFailure(const std::string& ip, int port, long tookMs);

// Why a serial open of PORT:BAUD failed: no such device, no permission
// (and the group that gives it), or the port in use.
std::string ExplainSerialFailure(const std::string& connection);

}  // namespace zarn::cli
