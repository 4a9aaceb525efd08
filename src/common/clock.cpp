/*
 * Turns system-clock times into UTC text and RFC 3339 text back into whole seconds. The formatters
 * split a time point into a calendar day and the time since its midnight, then print both into a
 * fixed buffer. The parser works the other way: it reads digits at fixed positions, checks
 * separators and ranges, and only then does arithmetic on the date. No state is kept between
 * calls.
 */
#include "common/clock.hpp"

#include <algorithm>
#include <cstdio>

std::string format_rfc3339_utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto nanos = time_point_cast<nanoseconds>(when);
  // Rounds down, not toward zero, so a time before 1970 still gets a time of day that is not
  // negative: one second before the epoch is 23:59:59 on 1969-12-31.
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
    // The coarsest unit that divides the nanoseconds evenly sets the width: 120'000'000 gives
    // ".120", 1'500'000 gives ".001500" and 1'500 gives ".000001500".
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

namespace {

// The number that `count` digits from `at` of `text` make; nullopt where one is no digit.
std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t count) {
  // Must come before substr, which throws when `at` lies beyond the end.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (char c : text.substr(at, count)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<std::time_t> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  auto y = digits_at(text, 0, 4), mo = digits_at(text, 5, 2), d = digits_at(text, 8, 2);
  // Seconds that parse prove the text has at least 19 characters, so the separator checks below,
  // reached only then, index within it.
  auto h = digits_at(text, 11, 2), mi = digits_at(text, 14, 2), s = digits_at(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    // Fraction digits are checked but dropped, and a point without digits is refused.
    std::size_t first = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == first) return std::nullopt;
  }
  int offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    auto oh = digits_at(text, at + 1, 2), om = digits_at(text, at + 4, 2);
    // Minutes that parse prove that the colon's position exists.
    if (!oh || !om || text[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    // Subtracted below to reach UTC: "+08:00" is 480, so 10:15 there becomes 02:15.
    offset_minutes = (text[at] == '-' ? -1 : 1) * (*oh * 60 + *om);
    at += 6;
  } else {
    return std::nullopt;
  }
  year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // Refuses trailing text and days such as February 30 before the date is converted.
  if (at != text.size() || !date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  // A leap second counts as the one before it.
  sys_seconds when = sys_days{date} + hours{*h} + minutes{*mi} + seconds{std::min(*s, 59)} -
                     minutes{offset_minutes};
  return system_clock::to_time_t(when);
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
  // The fields are printed as given, with no time zone conversion; strftime returns 0 if the text
  // does not fit, which gives an empty string.
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &broken);
  return std::string(text, length);
}
