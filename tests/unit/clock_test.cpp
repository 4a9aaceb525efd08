/*
 * Pins the exact text of two time formats: RFC 3339 in UTC, and the log's plain date and time.
 */
#include "common/clock.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

// Digits come in groups of three: none, 3, 6 or 9. So 100 ms gives .100, and 123456700 ns needs
// all nine.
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
    // The 1 ns row survives this cast only where the system clock counts in nanoseconds.
    auto when = time_point_cast<system_clock::duration>(base + c.fraction);
    EXPECT_EQ(format_rfc3339_utc(when), c.expected);
  }
}

TEST(Rfc3339, DatesBeforeAndAfterLeapDays) {
  EXPECT_EQ(format_rfc3339_utc(sys_days{year{2024} / 2 / 29}), "2024-02-29T00:00:00+00:00");
  EXPECT_EQ(format_rfc3339_utc(sys_days{year{1970} / 1 / 1}), "1970-01-01T00:00:00+00:00");
}

TEST(LogTime, UsesTheFixedPattern) {
  std::tm broken{};
  // std::tm counts years from 1900 and months from 0, so month 0 prints as 01.
  broken.tm_year = 2026 - 1900;
  broken.tm_mon = 0;
  broken.tm_mday = 5;
  broken.tm_hour = 7;
  broken.tm_min = 3;
  broken.tm_sec = 9;
  EXPECT_EQ(format_log_time(broken), "2026-01-05 07:03:09");
}

}  // namespace
