#include "scheduler/NextRun.h"

#include <charconv>
#include <ctime>

namespace sonavik {

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kWeek = 7 * kDay;
// No event is advanced further than this many intervals (a corrupt time far in the past).
constexpr int kMaxSteps = 1'000'000;

bool LocalTime(std::int64_t time, std::tm& out) {
  const std::time_t t = static_cast<std::time_t>(time);
  return localtime_r(&t, &out) != nullptr;
}

bool IsWeekend(std::int64_t time) {
  std::tm tm{};
  if (!LocalTime(time, tm)) return false;
  return tm.tm_wday == 0 || tm.tm_wday == 6;
}

std::int64_t NextMonth(std::int64_t time) {
  std::tm tm{};
  if (!LocalTime(time, tm)) return time;
  if (++tm.tm_mon > 11) {
    tm.tm_mon = 0;
    ++tm.tm_year;
  }
  // tm_isdst stays as the first conversion gave it; mktime rolls a missing day over.
  const std::time_t next = std::mktime(&tm);
  return next == static_cast<std::time_t>(-1) ? time : static_cast<std::int64_t>(next);
}

// Reads a decimal number filling the whole text, of 1 to `maxDigits` digits.
std::optional<int> Number(std::string_view text, size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits "a<sep>b<sep>c" into up to three parts; false when the count differs from `parts`.
bool Split(std::string_view text, char sep, std::string_view* out, int parts) {
  int n = 0;
  while (true) {
    const size_t at = text.find(sep);
    if (n == parts) return false;
    out[n++] = text.substr(0, at);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return n == parts;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::int64_t NextRunTime(std::int64_t time, int repeatType) {
  switch (repeatType) {
    case REPEAT_DAILY: return time + kDay;
    case REPEAT_WEEKLY: return time + kWeek;
    case REPEAT_WEEKDAYS: {
      std::int64_t next = time + kDay;
      while (IsWeekend(next)) next += kDay;
      return next;
    }
    case REPEAT_WEEKENDS: {
      std::int64_t next = time + kDay;
      for (int i = 0; i < 7 && !IsWeekend(next); ++i) next += kDay;
      return next;
    }
    case REPEAT_MONTHLY: return NextMonth(time);
    default: return time;
  }
}

std::int64_t NextRunAfter(std::int64_t time, int repeatType, std::int64_t now) {
  std::int64_t next = NextRunTime(time, repeatType);
  if (next <= time) return next;  // Once, unknown, or a month the C library cannot reach
  // Days and weeks: skip whole intervals at once, keeping the clock time.
  const std::int64_t step = repeatType == REPEAT_DAILY ? kDay : repeatType == REPEAT_WEEKLY ? kWeek : 0;
  if (step > 0 && next <= now) next += ((now - next) / step + 1) * step;
  for (int i = 0; i < kMaxSteps && next <= now; ++i) {
    const std::int64_t later = NextRunTime(next, repeatType);
    if (later <= next) break;
    next = later;
  }
  return next;
}

std::string LocalDateText(std::int64_t time) {
  std::tm tm{};
  char text[32] = "";
  if (LocalTime(time, tm)) std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

std::string LocalTimeText(std::int64_t time) {
  std::tm tm{};
  char text[16] = "";
  if (LocalTime(time, tm)) std::strftime(text, sizeof text, "%H:%M", &tm);
  return text;
}

std::optional<std::int64_t> ParseLocalDateTime(const std::string& date, const std::string& clock) {
  std::string_view d[3];
  std::string_view c[2];
  if (!Split(Trim(date), '-', d, 3) || !Split(Trim(clock), ':', c, 2)) return std::nullopt;
  const auto year = Number(d[0], 4), month = Number(d[1], 2), day = Number(d[2], 2);
  const auto hour = Number(c[0], 2), minute = Number(c[1], 2);
  if (!year || !month || !day || !hour || !minute) return std::nullopt;
  if (*year < 1970 || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  // mktime moves 30 February to March: such a day does not exist.
  if (tm.tm_year != *year - 1900 || tm.tm_mon != *month - 1 || tm.tm_mday != *day) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

}  // namespace sonavik
