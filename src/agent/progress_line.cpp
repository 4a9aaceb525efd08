/*
 * A background thread wakes at each interval, reads the atomic counters that the working thread
 * updates, and passes them through draw() to the terminal, the caller or both. finish() stops and
 * joins that thread before it draws the last state itself, so the rate window and the drawn width
 * need no lock. The counters are loaded one by one, so a drawing may mix values from slightly
 * different moments.
 */
#include "agent/progress_line.hpp"

#include <algorithm>

#include "agent/report.hpp"
#include "platform/platform.hpp"

ProgressLine::ProgressLine(ProgressStep step)
    : ProgressLine(step, platform::stderr_is_terminal() ? Writer(platform::write_stderr) : Writer(),
                   kRedrawInterval, platform::stderr_columns, report_channel_open()) {}

ProgressLine::ProgressLine(ProgressStep step, Writer write, std::chrono::milliseconds interval,
                           Columns columns, bool to_caller)
    : step_(step),
      write_(std::move(write)),
      columns_(std::move(columns)),
      interval_(interval),
      to_caller_(to_caller) {
  // With nowhere to draw or report, no thread starts, and finish() later returns at its joinable()
  // check.
  if (!write_ && !to_caller_) return;
  // This must come before the thread starts, as rate_ has no lock.
  rate_.add(std::chrono::nanoseconds(0), 0);
  thread_ = std::thread([this] { redraw_until_stopped(); });
}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::finish() {
  {
    std::lock_guard lock(mutex_);
    // The destructor calls finish() again after an explicit call; returning here keeps the last
    // line from being drawn twice.
    if (finished_) return;
    finished_ = true;
    stopping_ = true;
  }
  wake_.notify_all();
  if (!thread_.joinable()) return;
  thread_.join();
  draw(true);
  if (write_) write_("\n");
}

void ProgressLine::redraw_until_stopped() {
  std::unique_lock lock(mutex_);
  // wait_for gives false on a timeout, which means redraw, and true once stopping_ is set. The
  // condition is tested before waiting, so an earlier stop is not missed.
  while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
    // Drawing happens unlocked, so a slow terminal does not hold the mutex that finish() needs.
    lock.unlock();
    draw(false);
    lock.lock();
  }
}

void ProgressLine::draw(bool finished) {
  auto elapsed = std::chrono::steady_clock::now() - start_;
  std::uint64_t done = done_.load(std::memory_order_relaxed);
  std::uint64_t total = total_.load(std::memory_order_relaxed);
  std::uint64_t carried = carried_.load(std::memory_order_relaxed);
  // With 700 bytes done and 500 carried, the rate sees 200. The comparison keeps the unsigned
  // subtraction from wrapping while done is still below carried.
  rate_.add(elapsed, done > carried ? done - carried : 0);
  ProgressReading reading{wire_name(step_),         done,    std::nullopt,
                          rate_.bytes_per_second(), elapsed, finished};
  reading.carried = carried;
  if (total != kUnknown) reading.total = total;
  if (to_caller_)
    report_progress(StepProgress{step_, done, reading.total, reading.bytes_per_second, finished});
  if (!write_) return;
  if (std::uint64_t files = files_total_.load(std::memory_order_relaxed); files != kUnknown)
    reading.files = std::pair{files_done_.load(std::memory_order_relaxed), files};
  // A line as wide as the terminal would wrap, and "\r" goes back only to its last row: one
  // column is kept free. The width is read anew, as the window may have been resized.
  std::size_t columns = columns_();
  std::size_t limit = columns > 1 ? columns - 1 : columns;
  std::string line = format_progress(reading, limit);
  std::size_t width = 0;
  // UTF-8 continuation bytes are skipped, so width counts code points, each taken as one column.
  for (char c : line) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  // Spaces cover what is left of a longer line before it.
  std::size_t cover = limit > 0 ? std::min(drawn_width_, limit) : drawn_width_;
  // After a line of 60 columns, one of 52 gets 8 spaces.
  if (width < cover) line.append(cover - width, ' ');
  drawn_width_ = width;
  write_("\r" + line);
}
