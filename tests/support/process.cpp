/*
 * Runs child programs with fork and exec, either to completion with their output captured or left
 * in the background. run_process can put a memory-measuring launcher in front of the command, then
 * hands over to run_plain, which sets up the streams, forks, feeds standard input, collects output
 * until both streams close or the deadline passes, and reaps the child. Each child leads a process
 * group of its own, so a kill on the negative pid also reaches helpers that stayed in the group.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace testing_support {

namespace {

ProcessResult run_plain(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps these descriptors out of the executed program, while the copies dup2 makes in
  // the child survive. Without it the child would hold the write end of its own standard input and
  // never see its end.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return {};
  if (options.stderr_on_terminal) {
    // [0] the side this process reads, [1] the terminal the child writes to.
    winsize size{};
    size.ws_row = 24;
    size.ws_col = options.terminal_columns;
    if (openpty(&err_pipe[0], &err_pipe[1], nullptr, nullptr,
                options.terminal_columns > 0 ? &size : nullptr) != 0) {
      return {};
    }
    termios raw{};
    tcgetattr(err_pipe[1], &raw);
    cfmakeraw(&raw);
    // Without raw mode the terminal would turn each line feed into a carriage return and a line
    // feed.
    tcsetattr(err_pipe[1], TCSANOW, &raw);
    fcntl(err_pipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(err_pipe[1], F_SETFD, FD_CLOEXEC);
  } else if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    return {};
  }
  if (options.stdin_text && pipe2(in_pipe, O_CLOEXEC) != 0) return {};
  // Closed before the fork, so that no process holds a read end. The -1 makes poll skip the entry
  // later.
  if (options.stdout_reader_gone) close(out_pipe[0]), out_pipe[0] = -1;

  std::vector<std::string> env_strings;
  for (const auto& [key, value] : options.env) env_strings.push_back(key + "=" + value);
  std::vector<char*> env_ptrs, arg_ptrs;
  // Pointers are taken only once all strings are in place: a growing vector would move short
  // strings and leave the pointers dangling.
  for (auto& s : env_strings) env_ptrs.push_back(s.data());
  env_ptrs.push_back(nullptr);
  std::vector<std::string> args = argv;
  for (auto& s : args) arg_ptrs.push_back(s.data());
  arg_ptrs.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    int in = options.stdin_text ? in_pipe[0] : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    int null_out = options.discard_output ? open("/dev/null", O_WRONLY) : -1;
    dup2(options.discard_output ? null_out : out_pipe[1], 1);
    dup2(options.discard_output ? null_out : err_pipe[1], 2);
    setpgid(0, 0);
    // Both the ignored signal and the limit stay in force across execve.
    if (options.file_size_limit) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      rlimit limit{*options.file_size_limit, *options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(126);
    // The user is changed last: once root is given up, changing the groups would be refused.
    if (options.as_user && (setgroups(0, nullptr) != 0 || setgid(*options.as_user) != 0 ||
                            setuid(*options.as_user) != 0))
      _exit(125);
    execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    _exit(127);
  }
  // While this process held the write ends, the reads below would never reach the end of the
  // streams.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.stdin_text) {
    close(in_pipe[0]);
    std::string_view rest = *options.stdin_text;
    while (!rest.empty()) {
      ssize_t n = write(in_pipe[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    close(in_pipe[1]);
  }

  ProcessResult result;
  auto deadline = std::chrono::steady_clock::now() + options.time_limit;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // A standard output closed beforehand is not counted, or the loop would wait for it until the
  // deadline.
  int open_streams = out_pipe[0] >= 0 ? 2 : 1;
  if (options.discard_output) {
    int status = 0;
    // With the output discarded the streams cannot tell when the child ends, so it is polled for
    // every 10 ms.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        result.timed_out = true;
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      usleep(10'000);
    }
    if (out_pipe[0] >= 0) close(out_pipe[0]);
    close(err_pipe[0]);
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    return result;
  }
  while (open_streams > 0) {
    // Computed anew each round, so that the limit holds for the whole run and not for each wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
      break;
    }
    int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      // A closed pipe reads as 0, a pseudo-terminal whose other side has closed as an error (EIO);
      // both count as the end of the stream.
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv_in, const ProcessOptions& options) {
  std::vector<std::string> argv = argv_in;
  std::filesystem::path peak_file;
  if (options.measure_peak_memory) {
    char pattern[] = "/tmp/peak-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    peak_file = pattern;
    // The launcher gets the file for its figure first, then the real command: {"/bin/x", "a"}
    // becomes {MEASURE_PEAK, peak_file, "/bin/x", "a"}.
    argv.insert(argv.begin(), {MEASURE_PEAK, peak_file.string()});
  }
  ProcessResult result = run_plain(argv, options);
  if (!peak_file.empty()) {
    if (FILE* in = std::fopen(peak_file.c_str(), "r")) {
      if (std::fscanf(in, "%ld", &result.peak_memory_kib) != 1) result.peak_memory_kib = 0;
      std::fclose(in);
    }
    std::filesystem::remove(peak_file);
  }
  return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::filesystem::path& working_dir,
                                     std::optional<std::map<std::string, std::string>> env,
                                     std::optional<std::filesystem::path> output) {
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (auto& s : args) arg_ptrs.push_back(s.data());
  arg_ptrs.push_back(nullptr);
  std::vector<std::string> env_strings;
  std::vector<char*> env_ptrs;
  if (env) {
    for (const auto& [key, value] : *env) env_strings.push_back(key + "=" + value);
    for (auto& s : env_strings) env_ptrs.push_back(s.data());
    env_ptrs.push_back(nullptr);
  }
  pid_ = fork();
  if (pid_ == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    int out = output ? open(output->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600) : null;
    // An output file that cannot be opened is replaced by /dev/null; the child starts all the
    // same.
    dup2(out < 0 ? null : out, 1);
    dup2(out < 0 ? null : out, 2);
    setpgid(0, 0);
    if (chdir(working_dir.c_str()) != 0) _exit(126);
    // execve takes argv[0] as a path, while execvp also searches PATH for a bare name.
    if (env) {
      execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    } else {
      execvp(arg_ptrs[0], arg_ptrs.data());
    }
    _exit(127);
  }
  // Both sides set the group, so that it is there whichever runs first.
  if (pid_ > 0) setpgid(pid_, pid_);
}

void BackgroundProcess::end() {
  // pid_ is -1 after a move or an earlier end(). The check matters: kill(-1, SIGKILL) would hit
  // every process this user may signal.
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  // Reaches the child even where the group kill found no such group.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

BackgroundProcess::~BackgroundProcess() { end(); }

}  // namespace testing_support
