#include "common/clock.hpp"

#include <cstdio>

std::string format_rfc3339_utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto nanos = time_point_cast<nanoseconds>(when);
  auto day = floor<days>(nanos);
  year_month_day date{day};
  hh_mm_ss<nanoseconds> time{nanos - day};
  long long fraction = time.subseconds().count();

  char text[64];
  int length = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
      static_cast<int>(time.seconds().count()));
  if (fraction != 0) {
    if (fraction % 1'000'000 == 0) {
      length += std::snprintf(text + length, sizeof text - length, ".%03lld", fraction / 1'000'000);
    } else if (fraction % 1'000 == 0) {
      length += std::snprintf(text + length, sizeof text - length, ".%06lld", fraction / 1'000);
    } else {
      length += std::snprintf(text + length, sizeof text - length, ".%09lld", fraction);
    }
  }
  return std::string(text, static_cast<std::size_t>(length)) + "+00:00";
}

std::string format_compact_utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto seconds = time_point_cast<std::chrono::seconds>(when);
  auto day = floor<days>(seconds);
  year_month_day date{day};
  hh_mm_ss<std::chrono::seconds> time{seconds - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::string now_rfc3339() { return format_rfc3339_utc(std::chrono::system_clock::now()); }

std::int64_t now_unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string format_log_time(const std::tm& broken) {
  char text[32];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &broken);
  return std::string(text, length);
}
