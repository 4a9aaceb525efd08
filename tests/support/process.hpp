#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
  int exit_status = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
  bool timed_out = false;
  long peak_memory_kib = 0;  // the child's largest resident set, when measured
};

struct ProcessOptions {
  std::map<std::string, std::string> env;       // the child's whole environment
  std::filesystem::path working_dir;            // empty: the test's own
  std::optional<std::string> stdin_text;        // nullopt: standard input is /dev/null
  std::chrono::milliseconds time_limit{60000};  // the child is killed after this
  // Send both output streams to /dev/null: for children that leave helpers running which
  // would otherwise hold the pipes open.
  bool discard_output = false;
  // Largest file the child may write, in bytes: past it a write fails as on a full disk.
  std::optional<std::uint64_t> file_size_limit;
  // Run the child as this user (and group of the same number): for a test running as root that
  // needs a file the child cannot read.
  std::optional<unsigned> as_user;
  // Standard error is a pseudo-terminal (raw: bytes pass as written) instead of a pipe; what
  // the child draws there is the result's `err`.
  bool stderr_on_terminal = false;
  // That terminal's width in columns; 0 leaves it unset.
  unsigned short terminal_columns = 0;
  // Measure the child's peak memory (through a small launcher, so that the test process's own
  // memory is not counted in).
  bool measure_peak_memory = false;
  // Standard output is a pipe whose reader has gone before the child starts: every write to it
  // fails (or raises SIGPIPE).
  bool stdout_reader_gone = false;
};

// Runs `argv` (argv[0] is the program's path) to completion, capturing both output streams.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options);

// A child left running in the background, in a process group of its own, its output
// discarded (or written to `output`); killed when this goes. With `env`, that is its whole
// environment (else this process's).
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const std::filesystem::path& working_dir,
                    std::optional<std::map<std::string, std::string>> env = std::nullopt,
                    std::optional<std::filesystem::path> output = std::nullopt);
  ~BackgroundProcess();
  BackgroundProcess(BackgroundProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Kills the child and all its group at once (SIGKILL), as a stop from outside does, and
  // reaps it.
  void end();

 private:
  int pid_ = -1;
};

}  // namespace testing_support
