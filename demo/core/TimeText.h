// Texts of times: the reader's time stamps with their zone, and the
// elapsed-time and rate lines.
#pragma once

#include <cstdint>
#include <string>

namespace zarn::demo {

// "2026-12-17 16:30:00.123" (the library's form, host local time) becomes
// "2026-12-17 16:30:00.123 +01:00": the offset from UTC that the host's
// zone had at that instant. Any other text is returned as it is.
std::string WithZone(const std::string& localTime);

// The UTC offset of the host's zone at `utcSeconds`, in seconds.
long UtcOffsetSeconds(int64_t utcSeconds);

// A date and time as the host's clock shows it (month 1-12) as seconds
// since the epoch, which is what the reader's clock is set with. The zone's
// rules decide on summer time.
int64_t LocalToEpochSeconds(int year, int month, int day, int hour, int minute, int second);

// "Time: 2 min 5 s" for 125000 ms.
std::string ElapsedText(int64_t elapsedMs);

// "Rate: 199.5 reads/s" (one decimal below 100, whole numbers above).
std::string RateText(double readsPerSecond);

}  // namespace zarn::demo
