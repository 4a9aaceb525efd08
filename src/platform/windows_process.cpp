// Processes on Windows: children run with their output captured or their streams inherited, and
// ended with what they started (a job object).

#ifndef _WIN32
#error "windows_process.cpp is the Windows implementation of platform.hpp's processes"
#endif

#include <windows.h>
#include <shellapi.h>
#include <commdlg.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/path_text.hpp"
#include "platform/platform.hpp"
#include "platform/process_detail.hpp"
#include "platform/subject.hpp"
#include "platform/windows_detail.hpp"

namespace platform {
namespace {

using detail::about;
using detail::narrow;
using detail::OwnedHandle;
using detail::system_error;
using detail::widen;

}  // namespace

namespace {

// One argument as the C runtime's command-line parser reads it back.
std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
    if (i == arg.size()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted += arg[i];
  }
  return quoted + L"\"";
}

// The first "<dir>\<name>.exe" along PATH. Only PATH: not the program's own directory, the
// working directory or the system directory first, as SearchPath would, so that what runs is
// what PATH names.
std::optional<std::wstring> find_on_path(const std::wstring& name) {
  DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring path(size, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
  std::wstring file = name;
  if (file.size() < 4 || _wcsicmp(file.c_str() + file.size() - 4, L".exe") != 0) file += L".exe";
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"')
      dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    std::wstring candidate = dir + (dir.back() == L'\\' ? L"" : L"\\") + file;
    DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return candidate;
  }
  return std::nullopt;
}

// Reads `pipe` into `sink` up to `limit` bytes; past it, calls `overflow` and stops.
void drain(HANDLE pipe, std::string& sink, std::size_t limit,
           const std::function<void()>& overflow) {
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    std::size_t room = limit - sink.size();
    sink.append(buffer, std::min<std::size_t>(room, got));
    if (got > room) {
      overflow();
      return;
    }
  }
}

}  // namespace

namespace {

// A job holding `process` (started suspended), that ends with this process too (its last handle
// closing); none when the system gives none.
OwnedHandle job_for(HANDLE process) {
  OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  AssignProcessToJobObject(job.get(), process);
  return job;
}

// A started process's two handles.
struct Child {
  OwnedHandle process, thread;
  explicit Child(const PROCESS_INFORMATION& started)
      : process(started.hProcess), thread(started.hThread) {}
};

// A pipe whose reading end stays with this process and whose writing end goes to a child.
struct Pipe {
  OwnedHandle read, write;
};

Result<Pipe> child_output_pipe(SECURITY_ATTRIBUTES& inheritable) {
  HANDLE read, write;
  if (!CreatePipe(&read, &write, &inheritable, 0)) return fail(system_error(GetLastError()));
  Pipe pipe{OwnedHandle(read), OwnedHandle(write)};
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

// The command line the C runtime reads back as `program` and `args`.
std::wstring command_line_of(const std::wstring& program, const std::vector<std::string>& args) {
  std::wstring line = quote_argument(program);
  for (const auto& arg : args) line += L" " + quote_argument(widen(arg));
  return line;
}

// The only handles a child inherits, even while other threads start children of their own.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    InitializeProcThreadAttributeList(list_, 1, 0, &size);
    UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                              handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() { DeleteProcThreadAttributeList(list_); }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The child's output read into `output` on a thread per stream (neither pipe can fill up and
// stall it) until it ends, or until its time or output runs out (then it is ended, with its job
// when it has one).
void collect_output(const Child& child, const OwnedHandle& job, Pipe& out, Pipe& err,
                    const CaptureOptions& options, ProcessOutput& output) {
  auto end_child = [&] {
    if (!job || !TerminateJobObject(job.get(), 1)) TerminateProcess(child.process.get(), 1);
  };
  std::atomic<bool> cut{false};
  auto overflow = [&] {
    cut = true;
    end_child();
  };
  const std::size_t limit = options.output_limit.value_or(SIZE_MAX);
  std::thread errors([&] { drain(err.read.get(), output.err, limit, overflow); });
  std::thread outputs([&] { drain(out.read.get(), output.out, limit, overflow); });
  DWORD wait =
      options.time_limit
          ? static_cast<DWORD>(std::min<long long>(options.time_limit->count(), INFINITE - 1))
          : INFINITE;
  if (WaitForSingleObject(child.process.get(), wait) == WAIT_TIMEOUT) {
    output.timed_out = true;
    end_child();
    WaitForSingleObject(child.process.get(), INFINITE);
  }
  // A reader that stopped at the limit leaves its pipe unread: closing it ends the other side.
  outputs.join();
  errors.join();
  output.output_cut = cut;
}

Result<ProcessOutput> run_captured_as_is(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const CaptureOptions& options) {
  std::wstring name = widen(program);
  std::optional<std::wstring> found = find_on_path(name);
  if (!found) return fail(system_error(ERROR_FILE_NOT_FOUND));
  std::wstring command_line = command_line_of(name, args);

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto out = child_output_pipe(inheritable);
  if (!out) return pass_on(out);
  auto err = child_output_pipe(inheritable);
  if (!err) return pass_on(err);
  OwnedHandle no_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!no_input) return fail(system_error(GetLastError()));

  const bool may_end = options.time_limit || options.output_limit;
  PROCESS_INFORMATION started{};
  BOOL created;
  DWORD start_error;
  {
    InheritedHandles inherited({no_input.get(), out->write.get(), err->write.get()});
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = no_input.get();
    startup.StartupInfo.hStdOutput = out->write.get();
    startup.StartupInfo.hStdError = err->write.get();
    startup.lpAttributeList = inherited.list();
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | (options.no_window ? CREATE_NO_WINDOW : 0) |
                  (may_end ? CREATE_SUSPENDED : 0);
    created = CreateProcessW(found->c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                             nullptr, nullptr, &startup.StartupInfo, &started);
    start_error = GetLastError();
  }
  // The child's ends are the child's now: the pipes end when it does.
  no_input.reset(), out->write.reset(), err->write.reset();
  if (!created) return fail(system_error(start_error));
  Child child(started);
  // A child that may have to be ended goes into a job, so that whatever it starts ends with it.
  OwnedHandle job;
  if (may_end) {
    job = job_for(child.process.get());
    ResumeThread(child.thread.get());
  }
  ProcessOutput output;
  collect_output(child, job, *out, *err, options, output);
  DWORD exit_code = 0;
  GetExitCodeProcess(child.process.get(), &exit_code);
  output.exit_code = static_cast<int>(exit_code);
  return output;
}

}  // namespace

Result<ProcessOutput> run_captured(const std::string& program, const std::vector<std::string>& args,
                                   const CaptureOptions& options) {
  return about("run", utf8_path(program), run_captured_as_is(program, args, options));
}

void ChildStopper::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  if (child_) TerminateJobObject(reinterpret_cast<HANDLE>(*child_), 1);
}

namespace {

// Waits for `process`, handing what arrives on `read_end` to `lines` meanwhile (an anonymous
// pipe has no waiting on data: it is looked at every tenth of a second). Once the child has
// ended, what is left in the pipe is read, but nobody else who holds it is waited for.
void wait_reading(HANDLE process, HANDLE read_end, detail::ChannelLines& lines) {
  char buffer[65536];
  auto drain = [&] {
    DWORD available = 0;
    while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      DWORD got = 0;
      if (!ReadFile(read_end, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) ||
          got == 0)
        return;
      lines.feed(std::string_view(buffer, got));
    }
  };
  while (WaitForSingleObject(process, 100) == WAIT_TIMEOUT) drain();
  drain();
  lines.finish();
}

}  // namespace

namespace {

// The inherited environment block, each of `variables` in place of a variable of its name.
std::wstring environment_with(const std::vector<std::pair<std::string, std::string>>& variables) {
  std::wstring environment;
  if (wchar_t* block = GetEnvironmentStringsW(); block != nullptr) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      std::wstring_view variable(entry);
      bool replaced = std::any_of(variables.begin(), variables.end(), [&](const auto& pair) {
        std::wstring name = widen(pair.first) + L"=";
        return variable.size() >= name.size() &&
               _wcsnicmp(variable.data(), name.data(), name.size()) == 0;
      });
      if (!replaced) environment.append(variable).push_back(L'\0');
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : variables)
    environment.append(widen(name + "=" + value)).push_back(L'\0');
  environment.push_back(L'\0');
  return environment;
}

}  // namespace

Result<std::uint32_t> run_inherited(const std::filesystem::path& path,
                                    const std::vector<std::string>& args,
                                    const std::vector<std::pair<std::string, std::string>>& extra,
                                    ChildStopper* stopper, ChildChannel* channel) {
  if (stopper != nullptr && stopper->stopped()) return fail(about("run", path, Error("stopped")));
  std::wstring command_line = command_line_of(path.wstring(), args);
  // The channel's pipe: its reading end stays here, its writing end goes to the child alone.
  std::vector<std::pair<std::string, std::string>> variables = extra;
  std::optional<Pipe> pipe;
  if (channel != nullptr) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    auto made = child_output_pipe(inheritable);
    if (!made) return fail(about("run", path, std::move(made).error()));
    pipe = std::move(*made);
    variables.emplace_back(channel->variable,
                           std::to_string(reinterpret_cast<std::uintptr_t>(pipe->write.get())));
  }
  std::wstring environment = environment_with(variables);
  // Only the channel's end is inherited; without a channel nothing is. A child with a channel
  // reports to its caller, which shows it: it gets no console window (one would cover the
  // caller's own questions); without one a console program started from a window gets a
  // console of its own.
  PROCESS_INFORMATION started{};
  BOOL created;
  DWORD start_error;
  {
    std::optional<InheritedHandles> inherited;
    if (pipe) inherited.emplace(std::vector<HANDLE>{pipe->write.get()});
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = inherited ? inherited->list() : nullptr;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | (stopper != nullptr ? CREATE_SUSPENDED : 0) |
                  (pipe ? EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW : 0);
    created =
        CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, pipe ? TRUE : FALSE,
                       flags, environment.data(), nullptr, &startup.StartupInfo, &started);
    start_error = GetLastError();
  }
  // The child's end is the child's now.
  if (pipe) pipe->write.reset();
  if (!created) return fail(about("run", path, system_error(start_error)));
  Child child(started);
  // A child that may be stopped runs in a job: what it starts ends with it.
  OwnedHandle job;
  if (stopper != nullptr) {
    job = job_for(child.process.get());
    // Stopped while it started: it ends at once. (Without a job it cannot be stopped.)
    if (job && !stopper->begin(reinterpret_cast<std::intptr_t>(job.get()))) {
      TerminateJobObject(job.get(), 1);
    }
    ResumeThread(child.thread.get());
  }
  if (pipe) {
    detail::ChannelLines lines(*channel);
    wait_reading(child.process.get(), pipe->read.get(), lines);
  } else {
    WaitForSingleObject(child.process.get(), INFINITE);
  }
  if (job) stopper->end();
  DWORD exit_code = 0;
  GetExitCodeProcess(child.process.get(), &exit_code);
  return static_cast<std::uint32_t>(exit_code);
}

bool can_ask_for_files() { return true; }

std::optional<std::filesystem::path> ask_for_file(const std::string& title, const std::string& kind,
                                                  const std::vector<std::string>& patterns) {
  // The filter is pairs of texts, each ended by a NUL, the list by another.
  std::wstring joined;
  for (const std::string& pattern : patterns)
    joined += (joined.empty() ? L"" : L";") + widen(pattern);
  std::wstring filter = widen(kind) + L" (" + joined + L")";
  filter.push_back(L'\0');
  filter += joined;
  filter.push_back(L'\0');
  filter.push_back(L'\0');
  std::wstring caption = widen(title);
  std::vector<wchar_t> name(32768, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.lpstrFilter = filter.c_str();
  dialog.lpstrFile = name.data();
  dialog.nMaxFile = static_cast<DWORD>(name.size());
  dialog.lpstrTitle = caption.c_str();
  dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&dialog)) return std::nullopt;
  return std::filesystem::path(name.data());
}

Result<void> open_web_page(const std::string& url) {
  auto result = reinterpret_cast<std::intptr_t>(
      ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecute answers more than 32 when it started something.
  if (result <= 32) return fail(about("open", utf8_path(url), system_error(GetLastError())));
  return {};
}

std::optional<ParentChannel> ParentChannel::open(std::string_view value) {
  std::uintptr_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || number == 0)
    return std::nullopt;
  auto handle = reinterpret_cast<HANDLE>(number);
  if (GetFileType(handle) != FILE_TYPE_PIPE) return std::nullopt;
  // Not the children's: the caller's run ends when this process does.
  if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0)) return std::nullopt;
  return ParentChannel(static_cast<std::intptr_t>(number));
}

bool ParentChannel::write_line(std::string_view line) {
  if (gone_) return false;
  std::string whole = std::string(line) + "\n";
  DWORD wrote = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(handle_), whole.data(), static_cast<DWORD>(whole.size()),
                 &wrote, nullptr) ||
      wrote != whole.size()) {
    gone_ = true;
    return false;
  }
  return true;
}

}  // namespace platform
