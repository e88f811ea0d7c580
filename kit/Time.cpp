#include "kit/Time.h"

#include <cctype>
#include <cstdio>
#include <mutex>

#include "kit/Args.h"

namespace zarn::kit {
namespace {

class Reader {
public:
    Reader(const std::string& text, const std::string& what) : text_(text), what_(what) {}

    // Exactly `n` digits.
    int Digits(size_t n) {
        if (pos_ + n > text_.size()) Fail();
        int v = 0;
        for (size_t i = 0; i < n; ++i) {
            const char c = text_[pos_ + i];
            if (!std::isdigit(static_cast<unsigned char>(c))) Fail();
            v = v * 10 + (c - '0');
        }
        pos_ += n;
        return v;
    }
    void Expect(char c) {
        if (!Take(c)) Fail();
    }
    bool Take(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    bool AtDigit() const {
        return pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]));
    }
    bool AtEnd() const { return pos_ == text_.size(); }
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
    [[noreturn]] void Fail() const { Fail("is not an ISO-8601 time (2024-05-01T12:30:00Z)"); }
    [[noreturn]] void Fail(const std::string& why) const {
        throw BadValue(what_ + ": \"" + text_ + "\" " + why);
    }

private:
    const std::string& text_;
    const std::string& what_;
    size_t pos_ = 0;
};

bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

}  // namespace

Instant ParseIso8601(const std::string& text, const std::string& what) {
    Reader r(text, what);
    UtcFields f{};
    f.year = r.Digits(4);
    r.Expect('-');
    f.month = r.Digits(2);
    r.Expect('-');
    f.day = r.Digits(2);
    if (!r.Take('T') && !r.Take('t') && !r.Take(' '))
        r.Fail("needs a date and a time (2024-05-01T12:30:00)");
    f.hour = r.Digits(2);
    r.Expect(':');
    f.minute = r.Digits(2);
    uint32_t micros = 0;
    if (r.Take(':')) {
        f.second = r.Digits(2);
        if (r.Take('.') || r.Take(',')) {
            if (!r.AtDigit()) r.Fail();
            for (uint32_t scale = 100000; r.AtDigit(); scale /= 10)
                micros += static_cast<uint32_t>(r.Digits(1)) * scale;
        }
    }
    bool local = true;
    long offset = 0;
    if (!r.AtEnd()) {
        local = false;
        const char zone = r.Peek();
        if (zone == '+' || zone == '-') {
            r.Take(zone);
            const int sign = zone == '-' ? -1 : 1;
            const int hours = r.Digits(2);
            int minutes = 0;
            if (!r.AtEnd()) {
                r.Take(':');
                minutes = r.Digits(2);
            }
            if (hours > 23 || minutes > 59) r.Fail("has an offset that is not one (+02:00)");
            offset = sign * (hours * 3600L + minutes * 60L);
        } else if (!r.Take('Z') && !r.Take('z')) {
            r.Fail();
        }
        if (!r.AtEnd()) r.Fail();
    }
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > DaysInMonth(f.year, f.month) ||
        f.hour > 23 || f.minute > 59 || f.second > 59)
        r.Fail("is not a valid date and time");
    int64_t t;
    if (local) {
        std::tm tm{};
        tm.tm_year = f.year - 1900;
        tm.tm_mon = f.month - 1;
        tm.tm_mday = f.day;
        tm.tm_hour = f.hour;
        tm.tm_min = f.minute;
        tm.tm_sec = f.second;
        tm.tm_isdst = -1;
        t = static_cast<int64_t>(LocalMkTime(&tm));
        // mktime's -1 is also 23:59:59 UTC on the last day of 1969, which is
        // out of range anyway.
    } else {
        t = FromUtcFields(f) - offset;
    }
    if (t < 0 || t > 0xFFFFFFFFLL) r.Fail("is outside the reader clock's range (1970-2106 UTC)");
    return Instant{static_cast<uint32_t>(t), micros};
}

std::string FormatIso8601Utc(Instant when) {
    const UtcFields f = ToUtcFields(when.seconds);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06uZ", f.year, f.month, f.day,
                  f.hour, f.minute, f.second, static_cast<unsigned>(when.micros % 1000000));
    return buf;
}

std::string FormatUtcMillis(std::chrono::system_clock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    // Floor division, so a time before 1970 still shows a sound date.
    const int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    const UtcFields f = ToUtcFields(seconds);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", f.year, f.month, f.day,
                  f.hour, f.minute, f.second, static_cast<int>(ms - seconds * 1000));
    return buf;
}

UtcFields ToUtcFields(int64_t secondsSinceEpoch) {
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

int64_t FromUtcFields(const UtcFields& f) {
    using namespace std::chrono;
    const sys_days date = year_month_day{year{f.year}, month{static_cast<unsigned>(f.month)},
                                         day{static_cast<unsigned>(f.day)}};
    return duration_cast<seconds>(date.time_since_epoch()).count() + f.hour * 3600LL +
           f.minute * 60LL + f.second;
}

std::time_t LocalMkTime(std::tm* tm) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    return std::mktime(tm);
}

}  // namespace zarn::kit
