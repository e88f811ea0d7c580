// UTC calendar arithmetic on std::chrono alone, the same on every
// platform (the C library's gmtime_r and timegm are POSIX only).
#pragma once

#include <chrono>
#include <cstdint>

namespace zarn::cli {

struct UtcFields {
    int year, month, day, hour, minute, second;
};

// Seconds since the epoch as a UTC date and time.
inline UtcFields ToUtcFields(int64_t secondsSinceEpoch) {
    using namespace std::chrono;
    const sys_seconds when{seconds{secondsSinceEpoch}};
    const sys_days date = floor<days>(when);
    const year_month_day ymd{date};
    const hh_mm_ss clock{when - date};
    return {static_cast<int>(ymd.year()),
            static_cast<int>(unsigned(ymd.month())),
            static_cast<int>(unsigned(ymd.day())),
            static_cast<int>(clock.hours().count()),
            static_cast<int>(clock.minutes().count()),
            static_cast<int>(clock.seconds().count())};
}

// A UTC date and time (month 1-12, second up to 60) as seconds since the
// epoch.
inline int64_t FromUtcFields(const UtcFields& f) {
    using namespace std::chrono;
    const sys_days date = year_month_day{year{f.year}, month{static_cast<unsigned>(f.month)},
                                         day{static_cast<unsigned>(f.day)}};
    return duration_cast<seconds>(date.time_since_epoch()).count() + f.hour * 3600LL +
           f.minute * 60LL + f.second;
}

}  // namespace zarn::cli
