/*
 * Checks how times are written and read as RFC 3339, and how a log line's time looks. All the
 * times are built from fixed calendar parts, never from the current time or the local zone, so the
 * results do not depend on when or where the tests run.
 */
#include "common/clock.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

// Digits come in groups of three: none, 3, 6 or 9. So 100 ms is written .100 and not .1, and
// 123456700 ns needs all nine, since six would lose the last 700 ns.
TEST(Rfc3339, FractionHasTheFewestExactDigits) {
  sys_seconds base = sys_days{year{2026} / 3 / 1} + hours{8} + minutes{15} + seconds{2};
  struct Case {
    nanoseconds fraction;
    const char* expected;
  } cases[] = {
      {nanoseconds{0}, "2026-03-01T08:15:02+00:00"},
      {milliseconds{123}, "2026-03-01T08:15:02.123+00:00"},
      {milliseconds{100}, "2026-03-01T08:15:02.100+00:00"},
      {microseconds{123456}, "2026-03-01T08:15:02.123456+00:00"},
      {nanoseconds{123456700}, "2026-03-01T08:15:02.123456700+00:00"},
      {nanoseconds{1}, "2026-03-01T08:15:02.000000001+00:00"},
  };
  for (const auto& c : cases) {
    // The sum counts in nanoseconds, so it is cast to the clock's own duration, which cuts off
    // anything finer.
    auto when = time_point_cast<system_clock::duration>(base + c.fraction);
    EXPECT_EQ(format_rfc3339_utc(when), c.expected);
  }
}

TEST(Rfc3339, DatesBeforeAndAfterLeapDays) {
  EXPECT_EQ(format_rfc3339_utc(sys_days{year{2024} / 2 / 29}), "2024-02-29T00:00:00+00:00");
  EXPECT_EQ(format_rfc3339_utc(sys_days{year{1970} / 1 / 1}), "1970-01-01T00:00:00+00:00");
}

TEST(Rfc3339, ParsedToTheWholeSecondItNames) {
  // Offsets are subtracted to reach UTC: 20:00 at +08:00 and 06:30 at -05:30 are both this noon. A
  // time_t has no leap seconds, so 11:59:60 becomes 11:59:59, noon - 1.
  const std::time_t noon = system_clock::to_time_t(sys_days{year{2026} / 12 / 20} + hours{12});
  struct Case {
    const char* why;
    const char* text;
    std::optional<std::time_t> expected;
  } cases[] = {
      {"what the agent writes", "2026-12-20T12:00:00+00:00", noon},
      {"Z for UTC", "2026-12-20T12:00:00Z", noon},
      {"a fraction is dropped", "2026-12-20T12:00:00.999999999Z", noon},
      {"an offset east is before UTC", "2026-12-20T20:00:00+08:00", noon},
      {"an offset west across midnight", "2026-12-20T06:30:00-05:30", noon},
      {"a leap second is the second before", "2026-12-20T11:59:60Z", noon - 1},
      {"lower case", "2026-12-20t12:00:00z", noon},
      {"empty", "", std::nullopt},
      {"a date alone", "2026-12-20", std::nullopt},
      {"no zone", "2026-12-20T12:00:00", std::nullopt},
      {"a fraction without digits", "2026-12-20T12:00:00.Z", std::nullopt},
      {"no such day", "2026-02-30T12:00:00Z", std::nullopt},
      {"no such hour", "2026-12-20T24:00:00Z", std::nullopt},
      {"an offset cut short", "2026-12-20T12:00:00+08", std::nullopt},
      {"something after the zone", "2026-12-20T12:00:00Z ", std::nullopt},
      {"a sign in a digit's place", "+026-12-20T12:00:00Z", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.expected) << c.why;
}

TEST(LogTime, UsesTheFixedPattern) {
  std::tm broken{};
  // std::tm counts years from 1900 and months from 0, so 126 and 0 stand for January 2026.
  broken.tm_year = 2026 - 1900;
  broken.tm_mon = 0;
  broken.tm_mday = 5;
  broken.tm_hour = 7;
  broken.tm_min = 3;
  broken.tm_sec = 9;
  EXPECT_EQ(format_log_time(broken), "2026-01-05 07:03:09");
}

}  // namespace
