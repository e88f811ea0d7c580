#include "demo/core/ScriptedRun.h"

#include <cmath>
#include <cstdlib>

#include "demo/core/ReaderRules.h"

namespace zarn::demo {

bool ValidHostPort(const std::string& text, std::string* error) {
    const size_t colon = text.rfind(':');
    const std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) digits = digits && c >= '0' && c <= '9';
    if (colon == 0 || colon == std::string::npos || !digits || std::atoi(port.c_str()) < 1 ||
        std::atoi(port.c_str()) > 65535) {
        if (error) *error = "bad --connect \"" + text + "\": give HOST:PORT with a port 1-65535";
        return false;
    }
    return true;
}

std::optional<uint32_t> ParseSeconds(const std::string& text, std::string* error) {
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(seconds) ||
        seconds < 0.1 || seconds > 86400) {
        if (error) *error = "bad --quit-after \"" + text + "\": give seconds from 0.1 to 86400";
        return std::nullopt;
    }
    return static_cast<uint32_t>(std::lround(seconds * 1000));
}

bool CheckScriptedRun(const ScriptedRun& run, bool anyGiven, std::string* error) {
    if (!anyGiven) return true;
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (run.connect.empty())
        return fail(
            "a scripted run needs --connect HOST:PORT (with --read, --quit-after and "
            "--export-csv)");
    if (!ValidHostPort(run.connect, error)) return false;
    if (!run.read) return fail("a scripted run needs --read");
    if (run.quitAfterMs == 0) return fail("a scripted run needs --quit-after SECONDS");
    if (run.csvPath.empty()) return fail("a scripted run needs --export-csv FILE");
    return true;
}

bool TakeScriptedRun(std::vector<std::string>& args, ScriptedRun* run, std::string* error) {
    std::vector<std::string> rest;
    bool any = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= args.size()) {
                if (error) *error = a + " needs a value";
                return false;
            }
            *out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--connect") {
            if (!value(&run->connect)) return false;
        } else if (a == "--read") {
            run->read = true;
        } else if (a == "--antennas") {
            if (!value(&v)) return false;
            const auto mask = ParseAntennaList(v, error);
            if (!mask) return false;
            run->antennaMask = *mask;
        } else if (a == "--quit-after") {
            if (!value(&v)) return false;
            const auto ms = ParseSeconds(v, error);
            if (!ms) return false;
            run->quitAfterMs = *ms;
        } else if (a == "--export-csv") {
            if (!value(&run->csvPath)) return false;
        } else {
            rest.push_back(a);
            continue;
        }
        any = true;
    }
    args.swap(rest);
    return CheckScriptedRun(*run, any, error);
}

}  // namespace zarn::demo
