// Times as the programs take and show them: one ISO-8601 reader for every
// program, and UTC calendar arithmetic on std::chrono alone (the C
// library's gmtime_r and timegm are POSIX only).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace zarn::kit {

// A moment as the reader clock holds it: seconds since 1970 UTC (the clock
// runs to 2106) and microseconds.
struct Instant {
    uint32_t seconds = 0;
    uint32_t micros = 0;
    bool operator==(const Instant&) const = default;
};

// ISO-8601 date and time:
//   2024-05-01T12:30:00            local time of this host
//   2024-05-01T12:30               seconds may be left out (taken as 0)
//   2024-05-01T12:30:00.25         a fraction of '.' or ',' and 1 or more
//                                  digits (microseconds kept, the rest cut)
//   ...Z, ...+02:00, +0200, +02    UTC, or an offset from it
// 't' or a space may replace the T; 'z' the Z. Seconds run 00-59 (the
// reader clock has no leap second). Anything else, a date that does not
// exist or a time outside the reader clock's range throws BadValue (of
// kit/Args.h) naming `what`.
Instant ParseIso8601(const std::string& text, const std::string& what);

// "2024-05-01T12:30:00.000000Z".
std::string FormatIso8601Utc(Instant when);

// "2024-05-01T12:30:00.123Z": UTC with milliseconds.
std::string FormatUtcMillis(std::chrono::system_clock::time_point when);

struct UtcFields {
    int year, month, day, hour, minute, second;
};
// Seconds since the epoch as a UTC date and time.
UtcFields ToUtcFields(int64_t secondsSinceEpoch);
// A UTC date and time (month 1-12) as seconds since the epoch.
int64_t FromUtcFields(const UtcFields& f);

// std::mktime behind a lock: it reads the process's zone state, which
// another thread's mktime or localtime may be changing.
std::time_t LocalMkTime(std::tm* tm);

}  // namespace zarn::kit
