#include "agent_sandbox.hpp"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testing_support {
namespace fs = std::filesystem;

namespace {

// An empty value counts as unset, so a misconfigured test run stops here with the variable's name
// instead of going on with an empty path.
std::string required_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    throw std::runtime_error(std::string(name) + " is not set");
  return value;
}

fs::path make_temp_dir(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  // mkdtemp replaces the X's inside the string's own buffer, so the pattern returned below is the
  // name of the directory just created.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::map<std::string, std::string> wine_env(const fs::path& prefix) {
  return {{"PATH", "/usr/bin:/bin"},
          {"HOME", required_env("HOME")},
          {"WINEPREFIX", prefix.string()},
          {"WINEDEBUG", "-all"},
          {"WINEDLLOVERRIDES", "mscoree,mshtml="},
          {"LANG", "C.UTF-8"},
          // The tests choose the firmware and disk 0's size: the machine running them says
          // nothing of what they check.
          {"FIRMWARE_TYPE", "UEFI"},
          {"CORVANE_TPM_VERSION", "2"},
          {"CORVANE_DISK0_BYTES", "256060514304"}};
}

fs::path wine_server(const fs::path& wine) { return wine.parent_path() / "wineserver"; }

// Z:\... is how a Windows program under Wine sees a Linux path.
std::string wine_path(const fs::path& path) {
  std::string text = "Z:" + path.string();
  // For example, /tmp/a/b becomes Z:\tmp\a\b.
  for (char& c : text) c = c == '/' ? '\\' : c;
  return text;
}

}  // namespace

// Built on the first call. When a required variable is missing the constructor's exception leaves
// through here, and the next call tries again.
AgentUnderTest& AgentUnderTest::get() {
  static AgentUnderTest instance;
  return instance;
}

// The program path is made absolute because the agent runs in a sandbox's working directory, where
// a relative path would no longer resolve.
AgentUnderTest::AgentUnderTest() : program_(fs::absolute(required_env("CORVANE_BIN"))) {
  if (const char* wine = std::getenv("CORVANE_WINE"); wine != nullptr && *wine != '\0') {
    wine_ = wine;
    // Without them the agent would find Wine's own powershell.exe and shutdown.exe.
    windows_stubs_ = fs::absolute(required_env("CORVANE_STUBS"));
  }
  // Wine names the Windows user after the Unix login, and this name is needed to build the profile
  // path inside the prefix.
  passwd* user = getpwuid(getuid());
  user_ = user != nullptr ? user->pw_name : "root";
}

void AgentUnderTest::start() {
  if (!under_wine()) return;
  prefix_ = make_temp_dir("corvane-wine");
  // A persistent server, started with its output detached, so that no agent run waits for
  // a server to start or holds our pipes open after it exits.
  ProcessOptions quiet{wine_env(prefix_)};
  quiet.discard_output = true;
  quiet.time_limit = std::chrono::seconds(120);
  run_process({wine_server(wine_).string(), "-p"}, quiet);
  auto boot = run_process({wine_.string(), "wineboot", "-i"}, quiet);
  if (boot.exit_status != 0) throw std::runtime_error("wineboot failed");
  hold_desktop();
  auto name = run_process({wine_.string(), "cmd", "/c", "echo %COMPUTERNAME%"},
                          ProcessOptions{wine_env(prefix_)});
  computer_name_ = name.out.substr(0, name.out.find_first_of("\r\n"));
}

// On Windows a signed-in user's desktop is always there. Under Wine it closes once no program
// uses it, and the next program to start brings up a new desktop process, which inherits that
// program's pipes and keeps them open for seconds after it exits: every run would wait on it.
void AgentUnderTest::hold_desktop() {
  fs::path ready = prefix_ / "desktop-held";
  desktop_user_.emplace(
      std::vector<std::string>{wine_.string(), (windows_stubs_ / "desktop_user.exe").string(),
                               wine_path(ready)},
      prefix_, wine_env(prefix_));
  for (int i = 0; i < 1200 && !fs::exists(ready); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!fs::exists(ready)) throw std::runtime_error("Wine's desktop did not come up");
}

void AgentUnderTest::stop() {
  if (!under_wine() || prefix_.empty()) return;
  ProcessOptions quiet{wine_env(prefix_)};
  quiet.discard_output = true;
  run_process({wine_server(wine_).string(), "-k"}, quiet);
  desktop_user_.reset();
  std::error_code ignored;
  fs::remove_all(prefix_, ignored);
}

fs::path AgentUnderTest::wine_local_app_data() const {
  return prefix_ / "drive_c" / "users" / user_ / "AppData" / "Local";
}

std::string AgentUnderTest::wine_local_app_data_text() const {
  return "C:\\users\\" + user_ + "\\AppData\\Local";
}

namespace {

const char* kPosixStub = R"(#!/bin/sh
dir=$(dirname "$0")
name=$(basename "$0")
: > "$dir/$name.args"
for arg in "$@"; do printf '%s\n' "$arg" >> "$dir/$name.args"; done
echo "$*" >> "$dir/$name.runs"
if [ -f "$dir/$name.wait" ]; then
  awaited=$(cat "$dir/$name.wait")
  i=0
  while [ ! -e "$awaited" ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i + 1)); done
fi
echo "stub $name out"
echo "stub $name err" >&2
code=0
[ -f "$dir/$name.exit" ] && code=$(cat "$dir/$name.exit")
exit "$code"
)";

}  // namespace

void write_recording_stub(const fs::path& path) {
  write_file_bytes(path, kPosixStub);
  fs::permissions(path, fs::perms::owner_all);
}

Sandbox::Sandbox()
    : root_(make_temp_dir("corvane-sandbox")), work_(root_ / "work"), stubs_(root_ / "bin") {
  fs::create_directories(work_);
  fs::create_directories(stubs_);
  const AgentUnderTest& agent = AgentUnderTest::get();
  for (const char* name : {"powershell", "shutdown"}) {
    if (agent.under_wine()) {
      fs::copy_file(agent.windows_stubs() / (std::string(name) + ".exe"),
                    stubs_ / (std::string(name) + ".exe"));
    } else {
      write_recording_stub(stubs_ / name);
    }
  }
  if (agent.under_wine()) {
    env_ = wine_env(agent.wine_prefix());
    env_["WINEPATH"] = wine_path(stubs_);
    // Wine keeps one data directory per prefix: start each test from a clean one.
    fs::remove_all(agent.wine_local_app_data() / "corvane");
    fs::remove_all(agent.wine_prefix() / "drive_c" / "ProgramData" / "Halvane");
  } else {
    // No sbin on the path: whatever happens, the real shutdown is out of reach.
    env_ = {{"PATH", stubs_.string() + ":/usr/bin:/bin"},
            {"HOME", (root_ / "home").string()},
            {"XDG_DATA_HOME", (root_ / "xdg").string()},
            {"PROGRAMDATA", (root_ / "programdata").string()},
            {"COMPUTERNAME", "PC-01"},
            {"LANG", "C.UTF-8"},
            {"FIRMWARE_TYPE", "UEFI"},
            {"CORVANE_TPM_VERSION", "2"},
            {"CORVANE_DISK0_BYTES", "256060514304"}};
  }
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
  if (AgentUnderTest::get().under_wine()) {
    // The prefix outlives the test: nothing of this one's user folders may reach the next.
    for (const char* folder :
         {"Desktop", "Documents", "Downloads", "Favorites", "AppData/Local/Microsoft/Edge",
          "AppData/Local/Google", "AppData/Roaming/Mozilla"})
      fs::remove_all(profile_dir() / folder, ignored);
  }
}

fs::path Sandbox::profile_dir() const {
  const AgentUnderTest& agent = AgentUnderTest::get();
  if (!agent.under_wine()) return root_ / "home";
  // Two levels up from users\NAME\AppData\Local is the profile itself, users\NAME.
  return agent.wine_local_app_data().parent_path().parent_path();
}

std::string Sandbox::agent_path_text(const fs::path& path) const {
  return AgentUnderTest::get().under_wine() ? wine_path(path) : path.string();
}

// The agent's command line, through Wine's loader when the agent is a Windows program.
std::vector<std::string> Sandbox::command_line(const std::vector<std::string>& args) const {
  const AgentUnderTest& agent = AgentUnderTest::get();
  std::vector<std::string> argv;
  if (agent.under_wine()) argv.push_back(agent.wine().string());
  argv.push_back(agent.program().string());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ProcessOptions Sandbox::run_options() const {
  ProcessOptions options{env_, work_};
  options.file_size_limit = file_size_limit;
  options.measure_peak_memory = measure_peak_memory;
  options.stderr_on_terminal = stderr_on_terminal;
  options.terminal_columns = terminal_columns;
  options.as_user = as_user;
  options.stdout_reader_gone = stdout_reader_gone;
  return options;
}

ProcessResult Sandbox::run(const std::vector<std::string>& args,
                           std::optional<std::string> stdin_text) const {
  ProcessOptions options = run_options();
  options.stdin_text = std::move(stdin_text);
  return run_process(command_line(args), options);
}

ProcessResult Sandbox::run_for(const std::vector<std::string>& args,
                               std::chrono::milliseconds limit) const {
  ProcessOptions options = run_options();
  options.time_limit = limit;
  return run_process(command_line(args), options);
}

std::string Sandbox::state_text() const { return read_file_bytes(data_dir() / "job_state.json"); }

std::string Sandbox::log_text() const {
  fs::path log = data_dir() / "logs" / "agent.log";
  return fs::exists(log) ? read_file_bytes(log) : "";
}

fs::path Sandbox::data_dir() const {
  const AgentUnderTest& agent = AgentUnderTest::get();
  if (agent.under_wine()) return agent.wine_local_app_data() / "corvane";
  return root_ / "xdg" / "corvane";
}

std::string Sandbox::data_dir_text() const {
  const AgentUnderTest& agent = AgentUnderTest::get();
  if (agent.under_wine()) return agent.wine_local_app_data_text() + "\\corvane";
  return data_dir().string();
}

// Each part gets a separator in front, so {"logs", "agent.log"} gives the data directory followed
// by \logs\agent.log under Wine, or /logs/agent.log natively. An empty list gives the directory
// itself.
std::string Sandbox::data_path_text(std::initializer_list<std::string> parts) const {
  std::string text = data_dir_text();
  for (const auto& part : parts) text += (AgentUnderTest::get().under_wine() ? "\\" : "/") + part;
  return text;
}

// Returns "(not run)" when the stub left no record, and an empty string when it ran without
// arguments.
std::string Sandbox::stub_args(const std::string& name) const {
  return fs::exists(stubs_ / (name + ".args")) ? read_file_bytes(stubs_ / (name + ".args"))
                                               : "(not run)";
}

// The code stays in force for later runs of that stub until it is set again.
void Sandbox::set_stub_exit(const std::string& name, int code) const {
  write_file_bytes(stubs_ / (name + ".exit"), std::to_string(code));
}

std::string Sandbox::stub_runs(const std::string& name) const {
  fs::path runs = stubs_ / (name + ".runs");
  return fs::exists(runs) ? read_file_bytes(runs) : "";
}

void Sandbox::hold_stub(const std::string& name, const fs::path& until) const {
  write_file_bytes(stubs_ / (name + ".wait"), agent_path_text(until));
}

BackgroundProcess Sandbox::start(const std::vector<std::string>& args) const {
  return BackgroundProcess(command_line(args), work_, env_);
}

// The native path must match the PROGRAMDATA value that the constructor puts in the environment.
fs::path Sandbox::kit_root() const {
  const AgentUnderTest& agent = AgentUnderTest::get();
  if (agent.under_wine()) return agent.wine_prefix() / "drive_c" / "ProgramData" / "Halvane";
  return root_ / "programdata" / "Halvane";
}

std::string Sandbox::kit_path_text(std::initializer_list<std::string> parts) const {
  bool wine = AgentUnderTest::get().under_wine();
  std::string text = wine ? "C:\\ProgramData\\Halvane" : kit_root().string();
  for (const auto& part : parts) text += (wine ? "\\" : "/") + part;
  return text;
}

// The native name must match the constructor's COMPUTERNAME.
std::string Sandbox::computer_name() const {
  const AgentUnderTest& agent = AgentUnderTest::get();
  return agent.under_wine() ? agent.wine_computer_name() : "PC-01";
}

const char* Sandbox::os_name() const {
  return AgentUnderTest::get().under_wine() ? "windows" : "linux";
}

// A file that cannot be opened gives an empty string, just like an empty file; callers that need
// the difference check for existence first.
std::string read_file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Creates missing parent folders and replaces earlier content.
void write_file_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace testing_support
