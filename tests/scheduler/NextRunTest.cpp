// Next-run rules and the editor's date and time texts, in fixed time zones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "scheduler/NextRun.h"

namespace sonavik {
namespace {

class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old, hadOld_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (hadOld_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool hadOld_ = false;
};

std::int64_t At(const char* date, const char* clock) {
  const auto t = ParseLocalDateTime(date, clock);
  EXPECT_TRUE(t.has_value()) << date << " " << clock;
  return t.value_or(0);
}

std::string Local(std::int64_t t) { return LocalDateText(t) + " " + LocalTimeText(t); }

TEST(NextRunTest, OneIntervalPerRepeatType) {
  ZoneScope zone("Europe/Paris");
  struct Case {
    const char* date;
    const char* clock;
    int repeat;
    const char* expected;
  };
  const Case cases[] = {
      {"2025-03-14", "07:00", REPEAT_ONCE, "2025-03-14 07:00"},
      {"2025-03-14", "07:00", REPEAT_DAILY, "2025-03-15 07:00"},
      {"2025-03-14", "07:00", REPEAT_WEEKLY, "2025-03-21 07:00"},
      {"2025-03-14", "07:00", REPEAT_WEEKDAYS, "2025-03-17 07:00"},   // Friday -> Monday
      {"2025-03-11", "07:00", REPEAT_WEEKDAYS, "2025-03-12 07:00"},   // Tuesday -> Wednesday
      {"2025-03-16", "07:00", REPEAT_WEEKENDS, "2025-03-22 07:00"},   // Sunday -> Saturday
      {"2025-03-15", "07:00", REPEAT_WEEKENDS, "2025-03-16 07:00"},   // Saturday -> Sunday
      {"2025-03-12", "07:00", REPEAT_WEEKENDS, "2025-03-15 07:00"},   // Wednesday -> Saturday
      {"2025-01-31", "07:00", REPEAT_MONTHLY, "2025-03-03 07:00"},    // no 31 February: rolls over
      {"2024-01-31", "07:00", REPEAT_MONTHLY, "2024-03-02 07:00"},    // leap year
      {"2025-12-15", "07:00", REPEAT_MONTHLY, "2026-01-15 07:00"},    // December -> January
      {"2025-03-14", "07:00", 9, "2025-03-14 07:00"},                 // unknown: unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " repeat " + std::to_string(c.repeat));
    EXPECT_EQ(Local(NextRunTime(At(c.date, c.clock), c.repeat)), c.expected);
  }
}

// Daily is 86400 seconds: across the change to summer time the local clock moves by an hour.
TEST(NextRunTest, DailyAcrossDaylightSavingChangeIs86400Seconds) {
  ZoneScope zone("Europe/Paris");
  const std::int64_t saturday = At("2025-03-29", "07:00");  // summer time starts 30 March
  const std::int64_t next = NextRunTime(saturday, REPEAT_DAILY);
  EXPECT_EQ(next - saturday, 86400);
  EXPECT_EQ(Local(next), "2025-03-30 08:00");
}

// An event missed while the program was closed runs once, then keeps its rhythm after now.
TEST(NextRunTest, FallenBehindIsAdvancedPastNow) {
  ZoneScope zone("UTC");
  const std::int64_t now = At("2025-03-20", "12:00");
  struct Case {
    const char* date;
    int repeat;
    const char* expected;
  };
  const Case cases[] = {
      {"2025-03-17", REPEAT_DAILY, "2025-03-21 07:00"},     // three days behind
      {"2025-03-20", REPEAT_DAILY, "2025-03-21 07:00"},     // the usual single step
      {"2025-02-27", REPEAT_WEEKLY, "2025-03-27 07:00"},
      {"2025-03-07", REPEAT_WEEKDAYS, "2025-03-21 07:00"},
      {"2025-03-01", REPEAT_WEEKENDS, "2025-03-22 07:00"},
      {"2024-12-20", REPEAT_MONTHLY, "2025-04-20 07:00"},
      {"2025-03-01", REPEAT_ONCE, "2025-03-01 07:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    const std::int64_t next = NextRunAfter(At(c.date, "07:00"), c.repeat, now);
    EXPECT_EQ(Local(next), c.expected);
  }
  // Years behind does not take years of steps.
  EXPECT_GT(NextRunAfter(At("1971-01-01", "07:00"), REPEAT_DAILY, now), now);
}

TEST(NextRunTest, DateAndTimeTexts) {
  ZoneScope zone("Europe/Paris");
  EXPECT_EQ(Local(At("2025-7-4", "9:05")), "2025-07-04 09:05");
  EXPECT_EQ(Local(At(" 2025-12-31 ", " 23:59 ")), "2025-12-31 23:59");
  const std::pair<const char*, const char*> bad[] = {
      {"2025-02-30", "07:00"}, {"2025-13-01", "07:00"}, {"2025-00-10", "07:00"}, {"2025-01-01", "24:00"},
      {"2025-01-01", "07:60"}, {"2025-01", "07:00"},     {"2025-01-01-02", "07:00"}, {"", "07:00"},
      {"2025-01-01", "7"},     {"2025-01-01", "07:00:00"}, {"abcd-01-01", "07:00"}, {"2025-01-01", "-1:00"},
  };
  for (const auto& [date, clock] : bad) {
    EXPECT_FALSE(ParseLocalDateTime(date, clock).has_value()) << date << " " << clock;
  }
}

}  // namespace
}  // namespace sonavik
