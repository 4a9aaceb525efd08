// Processes on POSIX: children run with their output captured or their streams inherited, and
// ended with what they started (a process group of their own).

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/path_text.hpp"
#include "platform/platform.hpp"
#include "platform/posix_detail.hpp"
#include "platform/process_detail.hpp"
#include "platform/subject.hpp"

namespace platform {
namespace {

using detail::about;
using detail::system_error;

}  // namespace

namespace {

constexpr int kBusyAttempts = 200;

// A child that exits by itself keeps its own code. One ended by a signal gets 128 plus the
// signal's number, as shells report it: SIGKILL is 9, so a child killed here reads as 137.
int exit_code_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A child starts with SIGPIPE as programs expect it (this process ignores it), and in a group
// of its own when it may have to be ended with what it starts.
void start_attributes(posix_spawnattr_t& attributes, bool own_group) {
  ::posix_spawnattr_init(&attributes);
  sigset_t defaults;
  ::sigemptyset(&defaults);
  ::sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(&attributes, 0);
  }
  ::posix_spawnattr_setflags(&attributes, flags);
}

// Strings as the null-ended array of pointers a new program takes; they live as long as it.
class ExecStrings {
 public:
  explicit ExecStrings(std::vector<std::string> strings) : strings_(std::move(strings)) {
    for (std::string& string : strings_) pointers_.push_back(string.data());
    pointers_.push_back(nullptr);
  }
  ExecStrings(const ExecStrings&) = delete;
  ExecStrings& operator=(const ExecStrings&) = delete;
  char* const* data() const { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

ExecStrings argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> strings{program};
  strings.insert(strings.end(), args.begin(), args.end());
  return ExecStrings(std::move(strings));
}

// The inherited environment, each of `variables` in place of a variable of its name.
ExecStrings environment_with(const std::vector<std::pair<std::string, std::string>>& variables) {
  std::vector<std::string> strings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view variable(*entry);
    bool replaced = std::any_of(variables.begin(), variables.end(), [&](const auto& pair) {
      return variable.starts_with(pair.first + "=");
    });
    if (!replaced) strings.emplace_back(variable);
  }
  for (const auto& [name, value] : variables) strings.push_back(name + "=" + value);
  return ExecStrings(std::move(strings));
}

// The program started with its standard input empty and its output into the pipes' write ends;
// the spawn's error number when it cannot start.
int spawn_into_pipes(const std::string& program, const std::vector<std::string>& args,
                     bool own_group, int out_write, int err_write, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write, 1);
  posix_spawn_file_actions_adddup2(&actions, err_write, 2);
  posix_spawnattr_t attributes;
  start_attributes(attributes, own_group);
  ExecStrings argv = argv_of(program, args);
  int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return spawned;
}

// Both pipes read until the child closes them, or until its time or output runs out (then its
// group is ended). Closes the read ends.
void read_output(pid_t pid, int out_read, int err_read, const CaptureOptions& options,
                 ProcessOutput& output) {
  using Clock = std::chrono::steady_clock;
  auto deadline =
      options.time_limit ? Clock::now() + *options.time_limit : Clock::time_point::max();
  pollfd fds[2] = {{out_read, POLLIN, 0}, {err_read, POLLIN, 0}};
  std::string* sinks[2] = {&output.out, &output.err};
  const std::size_t limit = options.output_limit.value_or(SIZE_MAX);
  for (int open = 2; open > 0 && !output.output_cut;) {
    int wait = -1;
    if (options.time_limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        output.timed_out = true;
        ::kill(-pid, SIGKILL);
        break;
      }
      wait = static_cast<int>(std::min<long long>(left.count(), 1000));
    }
    if (::poll(fds, 2, wait) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        std::size_t room = limit - sinks[i]->size();
        sinks[i]->append(buffer, std::min(room, static_cast<std::size_t>(got)));
        if (static_cast<std::size_t>(got) > room) {
          output.output_cut = true;
          ::kill(-pid, SIGKILL);
          break;
        }
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
}

}  // namespace

Result<ProcessOutput> run_captured(const std::string& program, const std::vector<std::string>& args,
                                   const CaptureOptions& options) {
  auto failed = [&](int code) {
    return fail(about("run", utf8_path(program), system_error(code)));
  };
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return failed(errno);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int code = errno;
    ::close(out_pipe[0]), ::close(out_pipe[1]);
    return failed(code);
  }
  // A child that may have to be ended gets a process group of its own, so that whatever it
  // started ends with it.
  pid_t pid;
  int spawned = spawn_into_pipes(program, args, options.time_limit || options.output_limit,
                                 out_pipe[1], err_pipe[1], pid);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) {
    ::close(out_pipe[0]), ::close(err_pipe[0]);
    return failed(spawned);
  }
  ProcessOutput output;
  read_output(pid, out_pipe[0], err_pipe[0], options, output);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  output.exit_code = exit_code_of(status);
  return output;
}

void ChildStopper::stop() {
  // One lock covers the flag and the child, so a begin() running at the same time either sees the
  // stop and returns false, or has already stored the child that is killed here.
  std::lock_guard lock(mutex_);
  stopped_ = true;
  // The child leads a process group of its own: what it started ends with it.
  if (child_) ::kill(-static_cast<pid_t>(*child_), SIGKILL);
}

namespace {

// The descriptor a child finds its channel's writing end at.
constexpr int kChannelDescriptor = 3;

// Waits for `pid`, handing what arrives on `read_end` to `lines` meanwhile. Once the child has
// ended, what is left in the pipe is read, but nobody else who holds it is waited for.
int wait_reading(pid_t pid, int read_end, detail::ChannelLines& lines) {
  char buffer[65536];
  bool open = true;
  auto drain = [&](int wait_ms) {
    pollfd fd{read_end, POLLIN, 0};
    while (open && ::poll(&fd, 1, wait_ms) > 0) {
      ssize_t got = ::read(read_end, buffer, sizeof buffer);
      if (got > 0) {
        lines.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
      } else if (got == 0 || errno != EINTR) {
        open = false;
      }
      wait_ms = 0;
    }
  };
  int status = 0;
  while (true) {
    pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) break;
    if (open) {
      drain(200);
    } else {
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
  }
  drain(0);
  lines.finish();
  return status;
}

}  // namespace

Result<std::uint32_t> run_inherited(const std::filesystem::path& path,
                                    const std::vector<std::string>& args,
                                    const std::vector<std::pair<std::string, std::string>>& extra,
                                    ChildStopper* stopper, ChildChannel* channel) {
  if (stopper != nullptr && stopper->stopped()) return fail(about("run", path, Error("stopped")));
  ExecStrings argv = argv_of(path.string(), args);
  // The channel's pipe: its reading end stays here, its writing end goes to the child alone.
  int pipe_ends[2] = {-1, -1};
  auto close_pipe = [&] {
    for (int& end : pipe_ends) {
      if (end >= 0) ::close(end);
      end = -1;
    }
  };
  std::vector<std::pair<std::string, std::string>> variables = extra;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (channel != nullptr) {
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
      ::posix_spawn_file_actions_destroy(&actions);
      return fail(about("run", path, system_error(errno)));
    }
    // Put at its place in the child, where it stays open across exec (a dup2 onto itself
    // clears close-on-exec too).
    ::posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], kChannelDescriptor);
    variables.emplace_back(channel->variable, std::to_string(kChannelDescriptor));
  }
  ExecStrings envp = environment_with(variables);
  posix_spawnattr_t attributes;
  start_attributes(attributes, stopper != nullptr);
  pid_t pid;
  // A program just written (the client's own copy of the agent) is busy while any child that
  // another thread forks meanwhile still holds the writer's descriptor, until that child's exec:
  // a few milliseconds at most, waited for a bounded while.
  int spawned = 0;
  for (int attempt = 0; attempt < kBusyAttempts; ++attempt) {
    spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    if (spawned != ETXTBSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (pipe_ends[1] >= 0) ::close(pipe_ends[1]), pipe_ends[1] = -1;
  if (spawned != 0) {
    close_pipe();
    return fail(about("run", path, system_error(spawned)));
  }
  // Stopped while it started: it ends at once.
  if (stopper != nullptr && !stopper->begin(pid)) ::kill(-pid, SIGKILL);
  int status = 0;
  if (channel != nullptr) {
    detail::ChannelLines lines(*channel);
    status = wait_reading(pid, pipe_ends[0], lines);
  } else {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close_pipe();
  if (stopper != nullptr) stopper->end();
  return static_cast<std::uint32_t>(exit_code_of(status));
}

bool can_ask_for_files() { return false; }

std::optional<std::filesystem::path> ask_for_file(const std::string&, const std::string&,
                                                  const std::vector<std::string>&) {
  return std::nullopt;
}

Result<void> open_web_page(const std::string& url) {
  // Started, not awaited: the browser may stay open for hours. Its end is collected by
  // nobody, and a process that ends is reaped when the client does.
  ExecStrings argv = argv_of("xdg-open", {url});
  pid_t pid;
  int spawned = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) return fail(about("run", "xdg-open", system_error(spawned)));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::optional<ParentChannel> ParentChannel::open(std::string_view value) {
  int fd = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), fd);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || fd < 0)
    return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return std::nullopt;
  // Not the children's: the caller's run ends when this process does.
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return std::nullopt;
  // A reader that has gone is an answer of write(), not a signal that ends the process.
  ::signal(SIGPIPE, SIG_IGN);
  return ParentChannel(fd);
}

bool ParentChannel::write_line(std::string_view line) {
  if (gone_) return false;
  std::string whole = std::string(line) + "\n";
  std::string_view left = whole;
  while (!left.empty()) {
    ssize_t wrote = ::write(static_cast<int>(handle_), left.data(), left.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      gone_ = true;
      return false;
    }
    left.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

}  // namespace platform
