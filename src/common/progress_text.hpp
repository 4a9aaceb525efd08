#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// What a terminal's progress line says, apart from any terminal.

// "512 B", "1.5 KiB", "4.2 GiB": one decimal from a kibibyte on.
std::string format_byte_count(std::uint64_t bytes);

// In the units a disk's maker states its size in, powers of 1000: "512 MB", "32.0 GB", "1.0 TB".
// Rounded up or down, a size that exceeds another never reads as the same.
enum class Rounding { Nearest, Up, Down };
std::string format_maker_size(std::uint64_t bytes, Rounding rounding = Rounding::Nearest);

// "0:07", "12:05", "1:02:03".
std::string format_duration(std::chrono::seconds duration);

struct ProgressReading {
  std::string_view step;
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;      // unknown until the size is known
  std::optional<double> bytes_per_second;  // unknown until there is a span to measure
  std::chrono::nanoseconds elapsed{0};
  bool finished = false;
  // For a step over many files: how many are done, of how many.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> files;
  std::uint64_t carried = 0;  // of `done`, what an earlier run did: no speed of this one
};

// The line for `reading`, without a line break: the step, bytes done (of the total), the whole
// percentage, the rate and the time left; "stalled" while nothing arrives; once finished, the
// time the step took in place of the time left. With a `width` (in columns; 0 is none) the line
// fits it: the time left goes first, then the rate, the bytes, "stalled" and the percentage, and
// at last the step is cut.
std::string format_progress(const ProgressReading& reading, std::size_t width = 0);

// The recent rate of a count that grows: over the samples of the last few seconds, so a stall
// shows within seconds and an early burst is soon forgotten.
class RateWindow {
 public:
  static constexpr std::chrono::seconds kSpan{3};

  void add(std::chrono::nanoseconds at, std::uint64_t done);
  // Bytes per second between the oldest kept sample and the newest; unknown before two
  // samples a tenth of a second apart.
  std::optional<double> bytes_per_second() const;

 private:
  struct Sample {
    std::chrono::nanoseconds at;
    std::uint64_t done;
  };
  std::deque<Sample> samples_;
};
