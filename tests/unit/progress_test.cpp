/*
 * Checks progress output in three layers: plain formatting of sizes, durations and whole readings,
 * the rate over a sliding window, and the ProgressLine that draws them. The ProgressLine tests
 * pass in a sink that collects the written text, and some replay it through terminal_screen to see
 * what a user would be left with. Tests with a 5ms interval depend on redraws that happen while
 * the test thread waits, so their sinks lock a mutex; those with 1h keep timed redraws out of the
 * way and call finish() themselves.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "agent/progress_line.hpp"
#include "common/progress_text.hpp"
#include "support/terminal_screen.hpp"

namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

TEST(ProgressText, ByteCountsAndDurations) {
  struct Case {
    const char* why;
    std::uint64_t bytes;
    const char* text;
  } counts[] = {
      {"nothing", 0, "0 B"},
      {"one byte", 1, "1 B"},
      {"just under a kibibyte", 1023, "1023 B"},
      {"exactly a kibibyte", KiB, "1.0 KiB"},
      {"rounds into the next unit, never 1024.0", MiB - 1, "1.0 MiB"},
      {"an image", 4 * GiB + 200 * MiB, "4.2 GiB"},
      {"the largest count", UINT64_MAX, "16.0 EiB"},
  };
  // The unit is chosen after rounding: MiB - 1 is 1023.999 KiB, which would print as 1024.0 KiB,
  // so it moves up to 1.0 MiB. Counts below 1024 have no decimal place.
  for (const auto& c : counts) EXPECT_EQ(format_byte_count(c.bytes), c.text) << c.why;

  // A disk maker's units; a size larger than another, rounded up beside it rounded down, never
  // reads as the same.
  struct Maker {
    const char* why;
    std::uint64_t bytes;
    // The rounding applies to the printed step of 0.1 GB: 5,100,000,001 bytes are 5.100000001 GB,
    // so Up gives 5.2 and Nearest would give 5.1. Below a gigabyte the step is a whole MB, and
    // zero stays 0 MB even with Up.
    Rounding rounding;
    const char* text;
  } sizes[] = {
      {"a stick", 32'015'679'488ull, Rounding::Nearest, "32.0 GB"},
      {"half a step rounds up", 29'850'000'000ull, Rounding::Nearest, "29.9 GB"},
      {"under a gigabyte", 512'400'000ull, Rounding::Nearest, "512 MB"},
      {"a terabyte disk", 1'000'204'886'016ull, Rounding::Nearest, "1.0 TB"},
      {"one byte over, up", 5'100'000'001ull, Rounding::Up, "5.2 GB"},
      {"exact, up", 5'100'000'000ull, Rounding::Up, "5.1 GB"},
      {"one byte under, down", 5'099'999'999ull, Rounding::Down, "5.0 GB"},
      {"nothing", 0, Rounding::Up, "0 MB"},
  };
  for (const auto& c : sizes) EXPECT_EQ(format_maker_size(c.bytes, c.rounding), c.text) << c.why;

  struct Span {
    std::chrono::seconds duration;
    const char* text;
  } spans[] = {{0s, "0:00"},     {7s, "0:07"},       {59s, "0:59"}, {60s, "1:00"},
               {3599s, "59:59"}, {3600s, "1:00:00"}, {-5s, "0:00"}};
  // Hours appear only from 3600 seconds on, and a negative duration is shown as 0:00.
  for (const auto& s : spans) EXPECT_EQ(format_duration(s.duration), s.text) << s.text;
}

TEST(ProgressText, TheLineSaysWhatIsKnown) {
  struct Case {
    const char* why;
    // The values are, in order, the step's text, the bytes done, the total, the rate in bytes per
    // second, the time elapsed and whether the step has finished. An empty total or rate means
    // unknown, which differs from 0: a rate of 0.0 reads as stalled, and a total of 0 as 100%.
    ProgressReading reading;
    const char* line;
  } cases[] = {
      {"nothing measured yet",
       {"downloading image", 0, {}, {}, 0s, false},
       "downloading image  0 B"},
      {"the total known, no rate yet",
       {"downloading image", 512 * KiB, 2 * MiB, {}, 100ms, false},
       "downloading image  512.0 KiB / 2.0 MiB  25%"},
      {"rate and time left",
       {"downloading image", 512 * KiB, 2 * MiB, 512.0 * KiB, 1s, false},
       "downloading image  512.0 KiB / 2.0 MiB  25%  512.0 KiB/s  0:03 left"},
      {"the percentage rounds down: 100 % only once all is there",
       {"hashing image", 2 * MiB - 1, 2 * MiB, 4.0 * MiB, 1s, false},
       "hashing image  2.0 MiB / 2.0 MiB  99%  4.0 MiB/s  0:01 left"},
      {"a part of a second left counts as a second",
       {"copying image", 3 * MiB, 4 * MiB, 4.0 * MiB, 1s, false},
       "copying image  3.0 MiB / 4.0 MiB  75%  4.0 MiB/s  0:01 left"},
      {"no total: no percentage, no time left",
       {"downloading PE bundle", 3 * MiB, {}, 1.0 * MiB, 3s, false},
       "downloading PE bundle  3.0 MiB  1.0 MiB/s"},
      {"nothing arrives: stalled, not a time left that grows for ever",
       {"downloading image", MiB, 2 * MiB, 0.0, 9s, false},
       "downloading image  1.0 MiB / 2.0 MiB  50%  stalled"},
      {"a time left beyond all sense is left out",
       {"downloading image", 1, UINT64_MAX, 1.0, 1s, false},
       "downloading image  1 B / 16.0 EiB  0%  1 B/s"},
      {"an empty total is complete",
       {"extracting PE bundle", 0, 0, {}, 0s, false},
       "extracting PE bundle  0 B / 0 B  100%"},
      {"more than announced stays at 100 %",
       {"downloading image", 3 * MiB, 2 * MiB, {}, 0s, false},
       "downloading image  3.0 MiB / 2.0 MiB  100%"},
      {"finished: the average rate and the time it took",
       {"downloading image", 4 * MiB, 4 * MiB, 99.0, 2s, true},
       "downloading image  4.0 MiB / 4.0 MiB  100%  2.0 MiB/s  in 0:02"},
      {"finished at once",
       {"copying image", 0, 0, {}, 0s, true},
       "copying image  0 B / 0 B  100%  in 0:00"},
  };
  // The time left is the remaining bytes over the rate, rounded up: 2 MiB less 512 KiB leaves 1536
  // KiB, which at 512 KiB/s takes 3 s, while 1 MiB at 4 MiB/s takes 0.25 s and shows 0:01. A
  // finished reading ignores the given rate and uses bytes over elapsed time, so 4 MiB in 2 s
  // gives 2.0 MiB/s despite the 99.0; with 0 s elapsed the rate is left out.
  for (const auto& c : cases) EXPECT_EQ(format_progress(c.reading), c.line) << c.why;
}

// A narrow terminal: the less important fields go first, and the line never reaches the width.
TEST(ProgressText, TheLineFitsTheWidth) {
  const ProgressReading running{"downloading image", 512 * KiB, 2 * MiB, 512.0 * KiB, 1s, false};
  const std::string whole = "downloading image  512.0 KiB / 2.0 MiB  25%  512.0 KiB/s  0:03 left";
  struct Case {
    const char* why;
    // Whole fields are dropped until the rest fits, and filling the width exactly is allowed. The
    // full line has 67 characters, 56 without the time left, 43 without the rate too, and 22 with
    // only the step and percentage. So 45 keeps the bytes and 40 does not. Zero means no limit.
    std::size_t width;
    const char* line;
  } cases[] = {
      {"no width known", 0, "downloading image  512.0 KiB / 2.0 MiB  25%  512.0 KiB/s  0:03 left"},
      {"exactly the whole line", whole.size(),
       "downloading image  512.0 KiB / 2.0 MiB  25%  512.0 KiB/s  0:03 left"},
      {"one short: the time left goes", whole.size() - 1,
       "downloading image  512.0 KiB / 2.0 MiB  25%  512.0 KiB/s"},
      {"then the rate", 45, "downloading image  512.0 KiB / 2.0 MiB  25%"},
      {"then the bytes", 40, "downloading image  25%"},
      {"the step and the percentage", 22, "downloading image  25%"},
      {"then the percentage", 21, "downloading image"},
      {"the step is cut last", 10, "downloadin"},
      {"one column", 1, "d"},
  };
  for (const auto& c : cases) {
    std::string line = format_progress(running, c.width);
    EXPECT_EQ(line, c.line) << c.why;
    if (c.width > 0) {
      EXPECT_LE(line.size(), c.width) << c.why;
    }
  }
  // In full this line takes 50 characters. At 40 the bytes go and "stalled" stays, giving 31,
  // whereas an ordinary rate is dropped before the bytes.
  const ProgressReading stalled{"downloading image", MiB, 2 * MiB, 0.0, 9s, false};
  EXPECT_EQ(format_progress(stalled, 40), "downloading image  50%  stalled")
      << "a stall outlasts the bytes";
}

// The line is fitted to the terminal's width as it is at each redraw: at 40 columns a redraw
// never wraps, so "\r" always returns to the start of the one line.
TEST(ProgressLine, FitsTheTerminalAsItIsNow) {
  std::string written;
  std::size_t columns = 40;
  {
    ProgressLine line(
        ProgressStep::DownloadingImage, [&](std::string_view text) { written += text; }, 1h,
        [&] { return columns; });
    line.set_total(4 * GiB);
    line.advance(GiB);
    line.finish();
  }
  // Takes the text between one "\r" and the next "\r" or "\n" as one redraw. It must stay below
  // 40, not just reach it. A redraw with no end would make end npos and the difference huge, so
  // the check would fail as well.
  for (std::size_t start = 0; (start = written.find('\r', start)) != std::string::npos; ++start) {
    std::size_t end = written.find_first_of("\r\n", start + 1);
    EXPECT_LT(end - start - 1, 40u) << written;
  }
  // Two screen lines are the progress line and the empty one opened by the final line break; a
  // wrapped redraw would add more.
  auto lines = testing_support::terminal_screen(written, 40);
  EXPECT_EQ(lines.size(), 2u) << written;
}

TEST(ProgressText, TheRateFollowsTheLastSeconds) {
  RateWindow window;
  EXPECT_FALSE(window.bytes_per_second()) << "no samples";
  window.add(0s, 0);
  EXPECT_FALSE(window.bytes_per_second()) << "one sample has no span";
  // Samples are the elapsed time and the running total of bytes, not the bytes since the last
  // sample.
  window.add(50ms, 1000);
  EXPECT_FALSE(window.bytes_per_second()) << "too short a span to tell";
  window.add(1s, 1 * MiB);
  EXPECT_DOUBLE_EQ(*window.bytes_per_second(), 1.0 * MiB) << "one mebibyte in the first second";
  // A burst, then nothing for longer than the window: the rate falls to nothing.
  window.add(2s, 10 * MiB);
  for (int second = 3; second <= 6; ++second) window.add(std::chrono::seconds(second), 10 * MiB);
  EXPECT_DOUBLE_EQ(*window.bytes_per_second(), 0.0) << "a stall shows within the window";
  // The rate is measured from the sample at 4s: 11 MiB less 10 MiB over 3 s is a third of a MiB
  // per second. Had the samples from before the burst still counted, the result would be far
  // higher.
  window.add(7s, 11 * MiB);
  EXPECT_NEAR(*window.bytes_per_second(), 1.0 * MiB / 3, 1.0) << "the burst is forgotten";
}

TEST(ProgressLine, RedrawsInPlaceAndEndsWithALineBreak) {
  std::mutex mutex;
  std::string written;
  int draws = 0;
  {
    ProgressLine line(
        ProgressStep::CopyingImage,
        [&](std::string_view text) {
          std::lock_guard lock(mutex);
          written += text;
          if (text.starts_with('\r')) ++draws;
        },
        5ms);
    line.set_total(4 * MiB);
    for (int i = 0; i < 4; ++i) {
      line.advance(MiB);
      auto until = std::chrono::steady_clock::now() + 2s;
      int seen = draws;
      // Bounded: waits for a redraw that shows this piece.
      while (std::chrono::steady_clock::now() < until) {
        {
          std::lock_guard lock(mutex);
          // Waits for two redraws after the advance, as the first one counted may have been
          // composed before it. The second must show the new piece. On a timeout the loop just
          // goes on, and the checks at the end decide.
          if (draws > seen + 1) break;
        }
        std::this_thread::sleep_for(1ms);
      }
    }
  }  // destroyed: finished
  // Four waits of two redraws make eight when none times out, so five leaves room for a slow
  // machine.
  EXPECT_GE(draws, 5) << written;
  EXPECT_TRUE(written.ends_with("\n")) << written;
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << "one line, redrawn in place";
  auto lines = testing_support::terminal_screen(written);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("copying image  4.0 MiB / 4.0 MiB  100%")) << lines[0];
  // The last digit of the seconds is left open because the waits may take up to 2 s for a piece,
  // about 8 s together.
  EXPECT_NE(lines[0].find(" in 0:0"), std::string::npos) << lines[0];
  EXPECT_NE(written.find("25%"), std::string::npos) << "a partial state was drawn: " << written;
}

TEST(ProgressLine, FinishingShowsWhereTheStepStoppedOnce) {
  std::string written;
  ProgressLine line(
      ProgressStep::HashingImage, [&](std::string_view text) { written += text; }, 1h);
  line.set_total(100 * GiB);
  line.advance(12345);
  line.finish();
  // A second finish() must write nothing, or the count of line breaks below would be 2.
  line.finish();
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
  std::string shown = testing_support::terminal_screen(written)[0];
  // 12345 bytes are 12.06 KiB, shown as 12.1, and such a small share of 100 GiB rounds down to 0%.
  // The average rate that follows depends on the machine's speed, so only the start and the end of
  // the line are compared.
  EXPECT_TRUE(shown.starts_with("hashing image  12.1 KiB / 100.0 GiB  0%  ")) << shown;
  EXPECT_TRUE(shown.ends_with(" in 0:00")) << shown;
}

TEST(ProgressLine, WithoutATerminalNothingIsDrawn) {
  // Under the test runner standard error is a file or a pipe: the plain constructor must stay
  // silent then. (The terminal case is tested against the real program under a pty.)
  testing::internal::CaptureStderr();
  {
    ProgressLine line(ProgressStep::DownloadingImage);
    line.set_total(10);
    line.advance(10);
  }
  // Read after the block has destroyed the line, so the silence covers the finishing too.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace

namespace {

// A download resumed at 40 of 160 MiB: what an earlier run left counts as done, never as
// speed, so neither the rate nor the time left jumps at its first redraws.
TEST(ProgressLine, BytesCarriedOverAreNoSpeed) {
  std::mutex mutex;
  std::string written;
  int draws = 0;
  {
    ProgressLine line(
        ProgressStep::DownloadingImage,
        [&](std::string_view text) {
          std::lock_guard lock(mutex);
          written += text;
          if (text.starts_with('\r')) ++draws;
        },
        5ms);
    line.set_total(160 * MiB);
    line.set_carried(40 * MiB);
    // Bounded: waits for a few redraws of the resumed state.
    auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(mutex);
        if (draws >= 4) break;
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_NE(written.find("40.0 MiB / 160.0 MiB"), std::string::npos) << written;
  // If the 40 MiB counted as speed, an elapsed time of 20 ms would show about 2 GiB/s. The search
  // also covers what the destructor wrote on finishing.
  for (const char* rate : {"KiB/s", "MiB/s", "GiB/s"})
    EXPECT_EQ(written.find(rate), std::string::npos) << rate << " in " << written;
}

}  // namespace
