#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process.hpp"
#include "text_checks.hpp"

namespace testing_support {

// Which build of the agent the end-to-end tests drive: the native program, or the Windows
// program under Wine. Chosen by the environment of the test run:
//   CORVANE_BIN   the program to run (required)
//   CORVANE_WINE  the wine64 loader; when set, CORVANE_BIN is a Windows program
class AgentUnderTest {
 public:
  static AgentUnderTest& get();

  bool under_wine() const { return !wine_.empty(); }
  const std::filesystem::path& program() const { return program_; }

  // Where the Windows stand-ins for powershell and shutdown are (CORVANE_STUBS).
  const std::filesystem::path& windows_stubs() const { return windows_stubs_; }

  // Creates the Wine prefix of this test run and keeps its server up (no-op when native).
  void start();
  // Stops the Wine server and removes the prefix.
  void stop();

  const std::filesystem::path& wine() const { return wine_; }
  const std::filesystem::path& wine_prefix() const { return prefix_; }
  // The Local AppData folder inside the prefix, as Linux and as Windows sees it.
  std::filesystem::path wine_local_app_data() const;
  std::string wine_local_app_data_text() const;
  // COMPUTERNAME as Wine reports it.
  const std::string& wine_computer_name() const { return computer_name_; }

 private:
  AgentUnderTest();
  void hold_desktop();
  std::filesystem::path program_;
  std::filesystem::path windows_stubs_;
  std::filesystem::path wine_;
  std::filesystem::path prefix_;
  std::string user_;
  std::string computer_name_;
  std::optional<BackgroundProcess> desktop_user_;
};

// A fresh place for one test: its own data directory, kit root and working directory.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Runs the agent with `args` (program path left out); standard input closed unless given.
  ProcessResult run(const std::vector<std::string>& args,
                    std::optional<std::string> stdin_text = std::nullopt) const;

  // Runs the agent for at most `limit`, then ends it (for the daemon, which never returns).
  ProcessResult run_for(const std::vector<std::string>& args,
                        std::chrono::milliseconds limit) const;

  // The data directory as a path here, and as the agent prints it.
  std::filesystem::path data_dir() const;
  std::string data_dir_text() const;
  // A path inside the data directory as the agent prints it, joined with its separator.
  std::string data_path_text(std::initializer_list<std::string> parts) const;
  // The computer name the agent sees.
  std::string computer_name() const;
  const char* os_name() const;

  // Stand-ins for powershell and shutdown, first on the agent's search path (never the real
  // ones): each records its arguments in stub_dir()/NAME.args and exits with the number in
  // stub_dir()/NAME.exit, if any.
  const std::filesystem::path& stub_dir() const { return stubs_; }
  std::string stub_args(const std::string& name) const;
  void set_stub_exit(const std::string& name, int code) const;
  // Every run of the stand-in, its arguments joined by blanks, a line each ("" when none).
  std::string stub_runs(const std::string& name) const;
  // The stand-in, once it has recorded its arguments, waits until `until` exists (at most two
  // minutes) before it answers.
  void hold_stub(const std::string& name, const std::filesystem::path& until) const;

  // Starts the agent with `args` and leaves it running, its output discarded: the test ends
  // it (BackgroundProcess::end) at an instant of its choosing.
  BackgroundProcess start(const std::vector<std::string>& args) const;

  // The job state file's text, and the activity log's ("" when there is none yet).
  std::string state_text() const;
  std::string log_text() const;

  // The user's own folders (Desktop, Documents, ...) are in here, and a path as the agent
  // prints it.
  std::filesystem::path profile_dir() const;
  std::string agent_path_text(const std::filesystem::path& path) const;

  // The kit root as a path here, and a path inside it as the agent prints it.
  std::filesystem::path kit_root() const;
  std::string kit_path_text(std::initializer_list<std::string> parts) const;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& work_dir() const { return work_; }
  void set_work_dir(const std::filesystem::path& dir) { work_ = dir; }
  std::map<std::string, std::string>& env() { return env_; }

  // Largest file the agent may write (see ProcessOptions); none when unset.
  std::optional<std::uint64_t> file_size_limit;
  // Measure the agent's peak memory in each run's result.
  bool measure_peak_memory = false;
  // The agent runs as this user (see ProcessOptions).
  std::optional<unsigned> as_user;
  // The agent's standard error is a terminal (see ProcessOptions).
  bool stderr_on_terminal = false;
  unsigned short terminal_columns = 0;  // that terminal's width; 0 leaves it unset
  // The agent's standard output is a pipe nobody reads any more (see ProcessOptions).
  bool stdout_reader_gone = false;

 private:
  std::vector<std::string> command_line(const std::vector<std::string>& args) const;
  ProcessOptions run_options() const;

  std::filesystem::path root_;
  std::filesystem::path work_;
  std::filesystem::path stubs_;
  std::map<std::string, std::string> env_;
};

// Writes the recording stand-in (POSIX shell) at `path`: it records its arguments in
// "{path}.args", one a line, prints a line on each stream, and exits with the number in
// "{path}.exit" when there is one.
void write_recording_stub(const std::filesystem::path& path);

std::string read_file_bytes(const std::filesystem::path& path);
void write_file_bytes(const std::filesystem::path& path, const std::string& bytes);

// Whether the agent under test is the Windows one, run under Wine.
inline bool under_wine() { return AgentUnderTest::get().under_wine(); }

}  // namespace testing_support
