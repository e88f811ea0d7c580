// The TCP connection-string parser on arbitrary text (embedded NULs
// included: the parser takes a std::string).
//
// Checked: a string is accepted only with exactly one ':', an address that
// is neither 0.0.0.0 nor 255.255.255.255 and a port that converts to
// something other than 0; a plain "A.B.C.D:PORT" is accepted with exactly
// those numbers.
#include <arpa/inet.h>

#include "connect/TcpConnect.h"
#include "fuzz/FuzzCommon.h"

namespace {

using namespace zarn::fuzz;

constexpr char kTarget[] = "fuzz_tcp_string";

// "A.B.C.D:PORT" with plain decimal parts (A-D at most 255, PORT 1-65535,
// no leading zeros):
// the address in network order and the port; false for anything else.
bool PlainAddress(const std::string& text, uint32_t* address, int* port) {
    unsigned a[4] = {}, p = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u:%5u%n", &a[0], &a[1], &a[2], &a[3], &p, &used) !=
        5)
        return false;
    if (static_cast<size_t>(used) != text.size() || p == 0 || p > 65535) return false;
    for (unsigned v : a)
        if (v > 255) return false;
    // sscanf's %u takes signs and blanks; a plain string has digits only,
    // and no leading zeros (which the address syntax reads as octal).
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!(c == '.' || c == ':' || (c >= '0' && c <= '9'))) return false;
        bool partStart = i == 0 || text[i - 1] == '.' || text[i - 1] == ':';
        if (partStart && c == '0' && i + 1 < text.size() && text[i + 1] >= '0' &&
            text[i + 1] <= '9')
            return false;
    }
    *address = htonl((a[0] << 24) | (a[1] << 16) | (a[2] << 8) | a[3]);
    *port = static_cast<int>(p);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    zarn::TcpAddress parsed;
    const bool ok = zarn::ParseTcpConnectString(text, &parsed);
    if (ok) {
        if (std::count(text.begin(), text.end(), ':') != 1) Fail(kTarget, "colons");
        if (parsed.address == 0 || parsed.address == INADDR_NONE) Fail(kTarget, "address");
        if (parsed.port == 0) Fail(kTarget, "port 0");
    }
    uint32_t address = 0;
    int port = 0;
    if (PlainAddress(text, &address, &port)) {
        const bool special = address == 0 || address == INADDR_NONE;
        if (ok == special) Fail(kTarget, "plain address accepted or refused wrongly");
        if (ok && (parsed.address != address || parsed.port != port))
            Fail(kTarget, "plain address read wrongly");
    }
    return 0;
}
