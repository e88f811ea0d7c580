#include "demo/core/TimeText.h"

#include <cstdio>
#include <ctime>

#include "kit/Time.h"

namespace zarn::demo {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool LocalFields(std::time_t t, std::tm& out) {
#ifdef _WIN32
    return localtime_s(&out, &t) == 0;
#else
    return localtime_r(&t, &out) != nullptr;
#endif
}

}  // namespace

long UtcOffsetSeconds(int64_t utcSeconds) {
    std::tm local{};
    if (!LocalFields(static_cast<std::time_t>(utcSeconds), local)) return 0;
    const int64_t asUtc =
        DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                      static_cast<unsigned>(local.tm_mday)) *
            86400 +
        local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return static_cast<long>(asUtc - utcSeconds);
}

std::string WithZone(const std::string& localTime) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
    if (std::sscanf(localTime.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) !=
            6 ||
        n < 19)
        return localTime;
    const int64_t t = LocalToEpochSeconds(y, mo, d, h, mi, s);
    if (t == -1) return localTime;
    const long offset = UtcOffsetSeconds(static_cast<std::time_t>(t));
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[48];
    std::snprintf(zone, sizeof zone, " %c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return localTime + zone;
}

int64_t LocalToEpochSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    return static_cast<int64_t>(kit::LocalMkTime(&fields));
}

std::string ElapsedText(int64_t elapsedMs) {
    const int64_t seconds = elapsedMs < 0 ? 0 : elapsedMs / 1000;
    char text[48];
    std::snprintf(text, sizeof text, "Time: %lld min %lld s", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

std::string RateText(double readsPerSecond) {
    char text[48];
    if (readsPerSecond < 100)
        std::snprintf(text, sizeof text, "Rate: %.1f reads/s", readsPerSecond);
    else
        std::snprintf(text, sizeof text, "Rate: %.0f reads/s", readsPerSecond);
    return text;
}

}  // namespace zarn::demo
