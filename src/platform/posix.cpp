#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>

#include "common/path_text.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace platform {
namespace {

Error system_error(int code) { return Error(std::strerror(code)); }

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

Result<void> write_all_to(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(system_error(errno));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> user_data_home() {
  // XDG: a relative or empty XDG_DATA_HOME is to be ignored.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return utf8_path(*xdg);
  }
  if (auto home = env("HOME"); home && !home->empty()) {
    return utf8_path(*home) / ".local" / "share";
  }
  return std::nullopt;
}

void write_stdout(std::string_view text) { write_all(STDOUT_FILENO, text); }
void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }

void wait_for_line_on_stdin() {
  std::string line;
  std::getline(std::cin, line);
}

Result<void> fill_random(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(system_error(errno));
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

std::tm local_time(std::time_t when) {
  std::tm broken{};
  ::localtime_r(&when, &broken);
  return broken;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_error(errno));
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int code = errno;
      ::close(fd);
      return fail(system_error(code));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               FileAccess access) {
  std::uint8_t salt[8];
  if (auto random = fill_random(salt); !random) return random;
  std::filesystem::path temporary = path;
  temporary += "." + to_hex(salt, sizeof salt) + ".tmp";

  mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0644;
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(system_error(errno));
  auto written = write_all_to(fd, bytes);
  if (written && ::fsync(fd) != 0) written = fail(system_error(errno));
  if (::close(fd) != 0 && written) written = fail(system_error(errno));
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0)
    written = fail(system_error(errno));
  if (!written) ::unlink(temporary.c_str());
  return written;
}

Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(system_error(errno));
  // One write call: O_APPEND makes it land whole at the end, even with other writers.
  ssize_t written;
  do {
    written = ::write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  int code = errno;
  ::close(fd);
  if (written < 0) return fail(system_error(code));
  if (static_cast<std::size_t>(written) != bytes.size()) return fail(system_error(ENOSPC));
  return {};
}

Result<File> File::open_for_reading(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_error(errno));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return File(fd);
}

Result<File> File::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(system_error(errno));
  return File(fd);
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

File::~File() { close(); }

Result<std::size_t> File::read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(system_error(errno));
  }
}

Result<std::size_t> File::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = ::pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(system_error(errno));
  }
}

Result<std::uint64_t> File::size() {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) return fail(system_error(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

Result<void> File::write_all(std::string_view bytes) { return write_all_to(static_cast<int>(handle_), bytes); }

Result<void> File::close() {
  if (handle_ < 0) return {};
  int fd = static_cast<int>(std::exchange(handle_, -1));
  if (::close(fd) != 0 && errno != EINTR) return fail(system_error(errno));
  return {};
}

TargetNames target_names() {
#if defined(__linux__)
  const char* os = "linux";
#elif defined(__APPLE__)
  const char* os = "macos";
#else
  const char* os = "unix";
#endif
#if defined(__x86_64__)
  const char* arch = "x86_64";
#elif defined(__aarch64__)
  const char* arch = "aarch64";
#else
  const char* arch = "unknown";
#endif
  return {os, arch, "unix"};
}

const char* agent_file_name() { return "corvane"; }

}  // namespace platform
