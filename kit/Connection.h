// Connection strings before they reach the library: their form checked,
// host names resolved (the library takes dotted IPv4 addresses only), and a
// failed open explained in words (the library answers every failure with
// -1). The system calls are per platform (kit/ConnectionSystem.h).
#pragma once

#include <optional>
#include <string>

namespace zarn::kit {

// A dotted IPv4 address: four decimal numbers 0-255 of one to three digits,
// leading zeros read as decimal ("192.168.001.010" is 192.168.1.10, never
// the octal the C library's inet_addr would make of it). Returns it
// without the zeros, or nothing when `text` is not one. 0.0.0.0 and
// 255.255.255.255 address no reader and give nothing.
std::optional<std::string> ParseIpv4(const std::string& text);

// Where a connection string leads. TCP strings are HOST:PORT with a host
// name or dotted IPv4 address; serial strings PORT:BAUD, where a path under
// /dev/ or a COMn name is serial without `serial`; USB strings only name the
// connection ("UHF READER" when empty).
struct ConnectionSpec {
    enum class Kind { kTcp, kSerial, kUsb };
    Kind kind = Kind::kTcp;
    std::string host;  // TCP: as given, resolved before connecting
    int port = 0;      // TCP
    std::string text;  // serial and USB: the string handed to the library
};
// Checks the form before anything is opened. Throws BadValue (kit/Args.h)
// saying what is missing ("give HOST:PORT", "give PORT:BAUD"), naming
// `what` ("-c", "readers.connection").
ConnectionSpec ParseConnection(const std::string& text, bool serial, bool usb,
                               const std::string& what = "-c");

// A host name or dotted IPv4 address to the dotted IPv4 address the library
// takes. Other numeric forms ("127.1", "0x7f000001") are refused rather
// than guessed at. Throws BadValue saying why the name does not resolve.
std::string ResolveIPv4(const std::string& host);

// Why a TCP open of IP:PORT failed: "the connection was refused (nothing
// listens on port 9090 at 192.168.1.116)", "no answer ... within 3 s (the
// attempt timed out ...)". `tookMs` is how long the library's open took; a
// quick failure is looked into with a connect attempt of our own.
std::string ExplainTcpFailure(const std::string& ip, int port, long tookMs);

// Why a serial open of PORT:BAUD failed: no such device, no permission (and
// the group that gives it), or the port in use.
std::string ExplainSerialFailure(const std::string& connection);

}  // namespace zarn::kit
