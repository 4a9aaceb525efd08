#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "agent/client_contract.hpp"
#include "common/progress_text.hpp"

// One line on standard error that follows a long step (a download, a hash, an extraction, a
// copy) while it runs, when standard error is a terminal: a console on Windows. Otherwise it
// draws nothing, so redirected output stays byte for byte what it was. The same readings go to
// the caller's report channel, when it handed one down (report.hpp).
//
// A thread of its own redraws the line in place a few times a second, so a transfer that
// stalls shows as stalled; reporting work is one relaxed atomic add.
class ProgressLine {
 public:
  using Writer = std::function<void(std::string_view)>;
  // The terminal's width in columns, read at every redraw; 0 when unknown.
  using Columns = std::function<std::size_t()>;
  static constexpr std::chrono::milliseconds kRedrawInterval{250};

  explicit ProgressLine(ProgressStep step);
  // Draws through `write` (none: nothing) every `interval`, whatever standard error is, fitted
  // to `columns`, and reports to the caller when `to_caller`: for tests.
  ProgressLine(
      ProgressStep step, Writer write, std::chrono::milliseconds interval,
      Columns columns = [] { return std::size_t{0}; }, bool to_caller = false);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void set_total(std::uint64_t total) { total_.store(total, std::memory_order_relaxed); }
  void advance(std::uint64_t bytes) { done_.fetch_add(bytes, std::memory_order_relaxed); }
  void set_done(std::uint64_t bytes) { done_.store(bytes, std::memory_order_relaxed); }
  // Bytes done before this run (a download resumed): counted as done, never in the rate.
  void set_carried(std::uint64_t bytes) {
    carried_.store(bytes, std::memory_order_relaxed);
    done_.store(bytes, std::memory_order_relaxed);
  }
  // For a step over many files: shows how many are done of `total`.
  void set_files_total(std::uint64_t total) {
    files_total_.store(total, std::memory_order_relaxed);
  }
  void advance_files(std::uint64_t files) {
    files_done_.fetch_add(files, std::memory_order_relaxed);
  }

  // Follows a step that reports how far it is (a copy): the bytes done so far of a total.
  auto follower() {
    return [this](std::uint64_t done, std::uint64_t total) {
      set_total(total);
      set_done(done);
    };
  }

  // Draws the last state of the step and ends the line; once, also when the step failed
  // (then it shows where it stopped).
  void finish();

 private:
  static constexpr std::uint64_t kUnknown = UINT64_MAX;

  void redraw_until_stopped();
  void draw(bool finished);

  const ProgressStep step_;
  const Writer write_;  // empty: draws nothing
  const Columns columns_;
  const std::chrono::milliseconds interval_;
  const bool to_caller_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> carried_{0};
  std::atomic<std::uint64_t> total_{kUnknown};
  std::atomic<std::uint64_t> files_done_{0};
  std::atomic<std::uint64_t> files_total_{kUnknown};

  // Only the drawing thread touches these, and finish() once it has joined.
  RateWindow rate_;
  std::size_t drawn_width_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool finished_ = false;
  std::thread thread_;
};
