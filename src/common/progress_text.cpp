/*
 * Formats sizes, durations and a one-line progress report, and measures the recent transfer rate.
 * format_progress asks progress_fields for ranked pieces of text, joins them after the step's
 * name, and drops the lowest ranks until the line fits the width. RateWindow is independent of
 * that: it turns timed samples of a growing count into the kind of rate a ProgressReading carries,
 * and reports nothing until its samples are far enough apart.
 */
#include "common/progress_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

std::string format_byte_count(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  constexpr std::array<const char*, 6> kUnits = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // Chosen after rounding, so that 1023.96 KiB shows as "1.0 MiB", never "1024.0 KiB".
  while (std::round(value * 10) >= 1024 * 10 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string format_maker_size(std::uint64_t bytes, Rounding rounding) {
  constexpr std::uint64_t kGB = 1'000'000'000;
  const char* unit = bytes >= 1000 * kGB ? "TB" : bytes >= kGB ? "GB" : "MB";
  // Counted in steps of the last digit shown: a tenth of a TB or GB, a whole MB.
  const std::uint64_t step = bytes >= 1000 * kGB ? 100 * kGB : bytes >= kGB ? kGB / 10 : 1'000'000;
  // Whole-number arithmetic keeps the rounding exact. 32,010,000,000 bytes in steps of 100,000,000
  // give 320 steps and a rest: Nearest and Down show "32.0 GB", while Up adds a step and shows
  // "32.1 GB".
  std::uint64_t steps = bytes / step;
  std::uint64_t rest = bytes % step;
  if ((rounding == Rounding::Up && rest > 0) || (rounding == Rounding::Nearest && rest * 2 >= step))
    ++steps;
  char size[40];
  if (step == 1'000'000) {
    std::snprintf(size, sizeof size, "%llu %s", static_cast<unsigned long long>(steps), unit);
  } else {
    std::snprintf(size, sizeof size, "%llu.%llu %s", static_cast<unsigned long long>(steps / 10),
                  static_cast<unsigned long long>(steps % 10), unit);
  }
  return size;
}

std::string format_duration(std::chrono::seconds duration) {
  // A negative duration shows as "0:00". Hours are not folded into days; 3723 seconds become 1, 2
  // and 3, shown as "1:02:03".
  long long total = std::max<long long>(duration.count(), 0);
  long long hours = total / 3600, minutes = total / 60 % 60, seconds = total % 60;
  char text[48];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds);
  }
  return text;
}

namespace {

// One piece of the line; the lower its rank, the sooner it goes when the line must be shorter.
struct Field {
  std::string text;
  int rank;
};

// The order of the pushes is the order on the line; the rank alone decides what is dropped, so the
// two can be changed separately.
std::vector<Field> progress_fields(const ProgressReading& reading) {
  std::vector<Field> fields;
  fields.push_back({format_byte_count(reading.done), 3});
  if (reading.total) {
    // A total of zero reads as 100 % instead of dividing by zero, and the product is taken in long
    // double because done * 100 could overflow 64 bits.
    std::uint64_t total = *reading.total;
    fields.back().text += " / " + format_byte_count(total);
    // Whole percent, rounded down: 100 % only when everything is there.
    std::uint64_t percent =
        total == 0 || reading.done >= total
            ? 100
            : static_cast<std::uint64_t>(static_cast<long double>(reading.done) * 100 / total);
    fields.push_back({std::to_string(percent) + "%", 5});
  }
  if (reading.files) {
    fields.push_back({std::to_string(reading.files->first) + "/" +
                          std::to_string(reading.files->second) + " files",
                      3});
  }
  if (reading.finished) {
    double seconds = std::chrono::duration<double>(reading.elapsed).count();
    if (seconds > 0) {
      // The average over this run only: with 900 bytes done, 600 of them carried, and 3 seconds
      // elapsed, it shows "100 B/s". The comparison keeps the unsigned difference from wrapping.
      std::uint64_t moved = reading.done > reading.carried ? reading.done - reading.carried : 0;
      fields.push_back({format_byte_count(static_cast<std::uint64_t>(moved / seconds)) + "/s", 1});
    }
    fields.push_back(
        {"in " + format_duration(std::chrono::round<std::chrono::seconds>(reading.elapsed)), 2});
    return fields;
  }
  if (!reading.bytes_per_second) return fields;
  double rate = *reading.bytes_per_second;
  // Besides wording a stall, this return keeps a zero rate away from the division for the time
  // left.
  if (rate < 1) {
    fields.push_back({"stalled", 4});
    return fields;
  }
  fields.push_back({format_byte_count(static_cast<std::uint64_t>(rate)) + "/s", 2});
  if (reading.total && *reading.total > reading.done) {
    double left = static_cast<double>(*reading.total - reading.done) / rate;
    // Beyond a hundred days the figure says nothing.
    if (left < 100 * 86400) {
      // Rounded up, so 2.3 seconds show as "0:03 left" and the display does not reach 0:00 while
      // bytes are missing. The limit above also keeps the cast in range.
      fields.push_back(
          {format_duration(std::chrono::seconds(static_cast<long long>(std::ceil(left)))) + " left",
           1});
    }
  }
  return fields;
}

std::size_t columns_of(std::string_view text) {
  std::size_t columns = 0;
  // Counts every byte that is not a UTF-8 continuation byte, hence one column per character: a
  // two-byte é adds one.
  for (char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return columns;
}

}  // namespace

std::string format_progress(const ProgressReading& reading, std::size_t width) {
  std::vector<Field> fields = progress_fields(reading);
  auto joined = [&] {
    std::string line(reading.step);
    for (const Field& field : fields) line += "  " + field.text;
    return line;
  };
  std::string line = joined();
  while (width > 0 && columns_of(line) > width && !fields.empty()) {
    // Among equal ranks min_element picks the leftmost, so the byte count goes before the file
    // count.
    auto least = std::min_element(fields.begin(), fields.end(),
                                  [](const Field& a, const Field& b) { return a.rank < b.rank; });
    fields.erase(least);
    line = joined();
  }
  if (width > 0 && columns_of(line) > width) {
    // The step alone is too long: its start, whole characters only.
    std::size_t cut = 0, columns = 0;
    while (cut < line.size() && columns < width) {
      ++cut;
      while (cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) ++cut;
      ++columns;
    }
    line.resize(cut);
  }
  return line;
}

void RateWindow::add(std::chrono::nanoseconds at, std::uint64_t done) {
  // Times are expected in ascending order. With a sample each second from 0 to 4, adding 4 drops
  // 0, because 1 already lies three seconds back, and keeps 1 to 4. Two samples always stay,
  // however far apart they are.
  samples_.push_back({at, done});
  // Keeps one sample at or beyond the span, so the window always covers it once it can.
  while (samples_.size() > 2 && at - samples_[1].at >= kSpan) samples_.pop_front();
}

std::optional<double> RateWindow::bytes_per_second() const {
  if (samples_.size() < 2) return std::nullopt;
  const Sample &oldest = samples_.front(), &newest = samples_.back();
  double seconds = std::chrono::duration<double>(newest.at - oldest.at).count();
  if (seconds < 0.1) return std::nullopt;
  // A count that went backwards, as after a restart, gives a rate of zero instead of a wrapped,
  // huge one.
  double bytes = newest.done >= oldest.done ? static_cast<double>(newest.done - oldest.done) : 0;
  return bytes / seconds;
}
