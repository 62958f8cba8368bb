#pragma once
// When a scheduled event runs next, and the local date and time texts the event editor shows
// and reads. Pure functions of their arguments and the process's time zone (TZ); any thread.
// Times are whole seconds since 1970-01-01 00:00 UTC, 64-bit.
#include <cstdint>
#include <optional>
#include <string>

namespace sonavik {

enum RepeatType : int { REPEAT_ONCE = 0, REPEAT_DAILY, REPEAT_WEEKLY, REPEAT_WEEKDAYS, REPEAT_WEEKENDS, REPEAT_MONTHLY };

// One repeat interval after `time`: a day, a week, the next Monday-Friday day, the next
// Saturday or Sunday, or the same local clock time one month on (a day the month lacks rolls
// over into the next: 31 January becomes 3 March). Once and unknown types: `time` itself.
std::int64_t NextRunTime(std::int64_t time, int repeatType);

// For a repeating event that has just run: one interval after `time`, then further intervals
// until the result lies after `now`, so an event missed while the program was closed runs
// once and then keeps to its rhythm. Once and unknown types: `time` itself.
std::int64_t NextRunAfter(std::int64_t time, int repeatType, std::int64_t now);

// Local date "YYYY-MM-DD" and time "HH:MM" of `time`.
std::string LocalDateText(std::int64_t time);
std::string LocalTimeText(std::int64_t time);

// The time of a local date "YYYY-MM-DD" (also "YYYY-M-D") and time "HH:MM" (also "H:MM"), with
// seconds 0 and daylight saving as the C library finds it for that date. Nothing when a text
// does not have that form or names no such day or clock time (month 13, 30 February, 24:00).
std::optional<std::int64_t> ParseLocalDateTime(const std::string& date, const std::string& clock);

}  // namespace sonavik
