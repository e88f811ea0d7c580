// The calendar conversions the library needs, thread-safe on every
// platform: the C library's reentrant forms are localtime_r and timegm on
// POSIX, localtime_s and _mkgmtime on Windows. This header is the one place
// that tells them apart.
#pragma once

#include <ctime>

namespace zarn {

// `seconds` since the epoch as local calendar time; false (and `out` left
// as it was) when the time cannot be converted.
inline bool LocalCalendar(std::time_t seconds, std::tm* out) {
#if defined(_WIN32)
    return localtime_s(out, &seconds) == 0;
#else
    return localtime_r(&seconds, out) != nullptr;
#endif
}

// `seconds` since the epoch as UTC calendar time; false when it cannot be
// converted.
inline bool UtcCalendar(std::time_t seconds, std::tm* out) {
#if defined(_WIN32)
    return gmtime_s(out, &seconds) == 0;
#else
    return gmtime_r(&seconds, out) != nullptr;
#endif
}

// A UTC calendar time (fields as std::tm has them) as seconds since the
// epoch; -1 when it cannot be represented.
inline std::time_t SecondsFromUtcCalendar(std::tm* calendar) {
#if defined(_WIN32)
    return _mkgmtime(calendar);
#else
    return timegm(calendar);
#endif
}

}  // namespace zarn
