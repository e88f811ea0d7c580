// The serial connection-string parser on arbitrary text. It only parses:
// no device is opened.
//
// Checked: a string is accepted only with exactly one ':', a port part that
// is not empty and a baud part that converts to something other than 0; the
// device path is the port part itself when it holds a '/', else the name
// under /dev/.
#include "connect/SerialConnect.h"
#include "fuzz/FuzzCommon.h"

namespace {

using namespace zarn::fuzz;

constexpr char kTarget[] = "fuzz_serial_string";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    zarn::SerialSettings parsed;
    const bool ok = zarn::ParseSerialConnectString(text, &parsed);
    const size_t colon = text.find(':');
    const bool oneColon =
        colon != std::string::npos && text.find(':', colon + 1) == std::string::npos;
    if (!ok) return 0;
    if (!oneColon || colon == 0) Fail(kTarget, "accepted without one colon and a port name");
    if (parsed.baud == 0) Fail(kTarget, "baud 0");
    const std::string port = text.substr(0, colon);
    const std::string expected = port.find('/') == std::string::npos ? "/dev/" + port : port;
    if (parsed.path != expected) Fail(kTarget, "device path");
    // A plain decimal baud part is read as its value.
    const std::string baud = text.substr(colon + 1);
    if (!baud.empty() && baud.size() <= 9 &&
        baud.find_first_not_of("0123456789") == std::string::npos && parsed.baud != std::stoi(baud))
        Fail(kTarget, "baud");
    return 0;
}
