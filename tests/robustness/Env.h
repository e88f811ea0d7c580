// Durations of the long-running suites: short by default, so that the three
// CI builds stay within their budget; longer runs for the quoted figures
// through environment variables.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace zarn::robustness {

inline std::chrono::milliseconds SecondsFromEnv(const char* name, double fallback) {
    double seconds = fallback;
    if (const char* text = std::getenv(name)) {
        char* end = nullptr;
        double value = std::strtod(text, &end);
        if (end != text && value > 0) seconds = value;
    }
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when absent.
inline long StatusKb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, key.size() + 1, key + ":") == 0)
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    return -1;
}

// Sanitizer builds keep freed memory in quarantine and shadow memory beside
// it: their resident size says nothing about leaks.
constexpr bool kSanitizerBuild =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

}  // namespace zarn::robustness
