/*
 * Gives the rest of the program its operating system calls on POSIX: standard streams,
 * environment, random bytes, whole-file reads, atomic replacement, locks, copies and a few facts
 * about the machine. Failures come back as Result values built from errno, mostly with the action
 * and path added by about(). New content is written to a randomly named temporary beside its
 * destination and then renamed, so a reader sees the old file or the whole new one. Temporaries
 * are registered with temporaries::begin and released with temporaries::end once renamed or
 * removed. A File keeps its descriptor, pending rename and lock path until close() settles them in
 * that order-sensitive sequence.
 */
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>  // renameat2
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <utility>

#include "common/path_text.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"
#include "platform/posix_detail.hpp"
#include "platform/subject.hpp"
#include "platform/temporaries.hpp"
#include "platform/write_steps.hpp"

namespace platform {
namespace {

using detail::about;

using detail::system_error;

// Best effort, for the standard streams: an error ends the output silently, since there is nowhere
// left to report it. write_all_to is the variant that reports.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    // A write may take only part of the text, so the rest goes round again: 10 bytes with 4 taken
    // leaves a view of the last 6.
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

// With the signal ignored, writing to a closed pipe fails with EPIPE instead of ending the
// process. write_all then simply stops, and write_all_to returns the error.
void keep_running_on_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

// The bytes are the key unchanged, so names that differ in case or in Unicode normalization stay
// different keys.
std::string file_name_key(std::string_view utf8_name) { return std::string(utf8_name); }

// A value that is not valid UTF-8 counts as unset, so callers can treat what they get as text. A
// variable set to nothing still comes back, as an empty string.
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

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

// Returns 0 when stderr is no terminal or the size cannot be asked, so callers must take 0 as
// unknown and not divide by it.
std::size_t stderr_columns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void wait_for_line_on_stdin() {
  std::string line;
  std::getline(std::cin, line);
}

Result<void> fill_random(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // One call may give fewer bytes than asked, as when a signal interrupts a large request, so
    // the loop continues after those already filled. With flags 0 it waits until the kernel's
    // generator is ready.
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

namespace {

// Reads what `fd` holds, up to `max_bytes`, and closes it.
Result<std::string> read_and_close(int fd, std::size_t max_bytes) {
  std::string content;
  struct stat info {};
  // The size is only a hint for reserving memory. Files under /proc report 0 yet have content, so
  // the loop below reads until the end whatever the size says.
  if (::fstat(fd, &info) == 0 && info.st_size > 0)
    content.reserve(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), max_bytes));
  char buffer[64 * 1024];
  Result<std::string> done;
  for (;;) {
    // Asks for one byte more than the limit leaves room for, so that an oversized file shows
    // itself. With a limit of 10 and 10 bytes held, it asks for 1: getting 0 means the file fits,
    // getting 1 means it is too large.
    ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, max_bytes - content.size() + 1));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      done = fail(system_error(errno));
      break;
    }
    if (got == 0) break;
    if (static_cast<std::size_t>(got) > max_bytes - content.size()) {
      done = fail("larger than " + std::to_string(max_bytes) + " bytes");
      break;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // Errors leave the loop by break rather than return, so that the descriptor is closed on every
  // path.
  if (!done) return done;
  return content;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(about("read", path, system_error(errno)));
  // The limit is one below SIZE_MAX because read_and_close adds 1 to the room left. With SIZE_MAX
  // itself the sum would wrap to 0, the read would ask for nothing, and every file would look
  // empty.
  return about("read", path, read_and_close(fd, SIZE_MAX - 1));
}

namespace {

Result<std::string> read_small_file_as_is(const std::filesystem::path& path,
                                          std::size_t max_bytes) {
  // Non-blocking: opening a FIFO for reading would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(system_error(errno));
  struct stat info {};
  // Checked on the open descriptor, not the path, so the file examined is the one that is read.
  // Links are followed here, as the open has no O_NOFOLLOW.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  // Refuses early, before reading anything. read_and_close applies the same limit again, because
  // the file may grow after this look.
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    ::close(fd);
    return fail("larger than " + std::to_string(max_bytes) + " bytes");
  }
  return read_and_close(fd, max_bytes);
}

}  // namespace

Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  return about("read", path, read_small_file_as_is(path, max_bytes));
}

namespace {

// A new file with a random name beside `path`, opened for writing; its name goes to `name`.
Result<int> create_beside(const std::filesystem::path& path, mode_t mode,
                          std::filesystem::path& name) {
  auto chosen = temporaries::name_for(path);
  if (!chosen) return pass_on(chosen);
  name = std::move(*chosen);
  // O_EXCL makes the open fail if the name is already taken, even by a dangling link, so an
  // existing file is not overwritten.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(system_error(errno));
  // Registered only once the file exists. When registration is refused, the file is removed at
  // once, since nothing else would know to clean it up.
  if (!temporaries::begin(name)) {
    ::close(fd);
    ::unlink(name.c_str());
    return fail("the program is ending");
  }
  return fd;
}

}  // namespace

namespace detail {

Result<std::intptr_t> create_temporary(const std::filesystem::path& path, FileAccess access,
                                       std::filesystem::path& name) {
  // The mode is given at creation, so an owner-only file is at no moment readable by others. The
  // process umask can still take bits away from 0755 and 0644.
  mode_t mode = access == FileAccess::OwnerOnly    ? 0600
                : access == FileAccess::Executable ? 0755
                                                   : 0644;
  auto fd = create_beside(path, mode, name);
  if (!fd) return pass_on(fd);
  return *fd;
}

// Takes over the handle and closes it whatever happens. The first error is kept: a sync is tried
// only after a full write, and a failing close counts only if nothing failed before.
Result<void> write_sync_close(std::intptr_t handle, std::string_view bytes) {
  int fd = static_cast<int>(handle);
  auto written = write_all_to(fd, bytes);
  // Syncing before the caller renames the file means a crash should not leave the final name on
  // content that had not reached the disk.
  if (written && ::fsync(fd) != 0) written = fail(system_error(errno));
  if (::close(fd) != 0 && written) written = fail(system_error(errno));
  return written;
}

void remove_temporary(const std::filesystem::path& name) {
  ::unlink(name.c_str());
  // Released after the unlink, so the name stays registered for as long as the file may exist.
  temporaries::end(name);
}

Result<void> move_temporary(const std::filesystem::path& name, const std::filesystem::path& path) {
  if (::rename(name.c_str(), path.c_str()) != 0) {
    // Saved first, because the unlink in remove_temporary can overwrite errno.
    int code = errno;
    remove_temporary(name);
    return fail(system_error(code));
  }
  temporaries::end(name);
  return {};
}

// Returns true when the file is now at `path`, false when something already had that name, and an
// error otherwise. The temporary name is gone in all three cases.
Result<bool> move_temporary_if_free(const std::filesystem::path& name,
                                    const std::filesystem::path& path) {
  // A rename that may not replace: the whole file, or nothing.
  if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    temporaries::end(name);
    return true;
  }
  int code = errno;
  if (code == EINVAL || code == ENOSYS) {
    // The filesystem cannot: a hard link is made only where no name exists either.
    code = ::link(name.c_str(), path.c_str()) == 0 ? 0 : errno;
  }
  // After a successful link the file has two names, and removing the temporary one leaves the
  // content at `path`. After a failure the same call discards the file.
  remove_temporary(name);
  if (code == 0) return true;
  if (code == EEXIST) return false;
  return fail(system_error(code));
}

// A hard link shares the content instead of copying it. It fails when `name` exists or lies on
// another file system, which is reported as plain false.
bool second_name(const std::filesystem::path& from, const std::filesystem::path& name) {
  return ::link(from.c_str(), name.c_str()) == 0;
}

}  // namespace detail

Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(about("open", path, system_error(errno)));
  // One write call: O_APPEND makes it land whole at the end, even with other writers.
  ssize_t written;
  do {
    written = ::write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  int code = errno;
  ::close(fd);
  if (written < 0) return fail(about("write", path, system_error(code)));
  // A short write is reported as a full disk, which system_error also marks as
  // ErrorKind::DiskFull. The rest is not retried, as a second write could land after another
  // writer's bytes.
  if (static_cast<std::size_t>(written) != bytes.size())
    return fail(about("write", path, system_error(ENOSPC)));
  return {};
}

Result<File> File::open_for_reading(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(about("open", path, system_error(errno)));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return File(fd);
}

Result<File> File::create_new(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(about("create", path, system_error(errno)));
  return File(fd);
}

Result<void> File::set_modified(std::int64_t nanoseconds) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the time it was read stays the system's
  times[1].tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
  times[1].tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
  // Division rounds toward zero, but tv_nsec must lie between 0 and 999,999,999. For -1 ns the
  // quotient is 0 and the remainder -1, which this turns into -1 s plus 999,999,999 ns.
  if (times[1].tv_nsec < 0) times[1].tv_sec -= 1, times[1].tv_nsec += 1'000'000'000;
  if (::futimens(static_cast<int>(handle_), times) != 0) return fail(system_error(errno));
  return {};
}

// Nothing appears at `path` until close() does the rename, so a writer must call close() and check
// its result. The temporary lies beside `path` because a rename cannot cross file systems.
Result<File> File::create(const std::filesystem::path& path) {
  // Written under a new name and renamed into place: a rename replaces a link, never follows it.
  std::filesystem::path temporary;
  auto fd = create_beside(path, 0644, temporary);
  if (!fd) return with_context(std::move(fd), detail::subject("create", path));
  File file(*fd);
  file.temporary_ = std::move(temporary);
  file.destination_ = path;
  return file;
}

// Opens or creates without truncating, so existing content is kept. The checks run on the
// descriptor after opening, so the path cannot be switched between check and use.
Result<File> File::open_for_update(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ELOOP) return fail(about("open", path, Error("a link, not followed")));
  if (fd < 0) return fail(about("open", path, system_error(errno)));
  struct stat info {};
  const char* refused = nullptr;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    refused = "not a regular file";
  } else if (info.st_nlink != 1) {
    refused = "a file with other names";
  } else if (info.st_uid != ::geteuid()) {
    refused = "another user's file";
  }
  if (refused != nullptr) {
    ::close(fd);
    return fail(about("open", path, Error(refused)));
  }
  return File(fd);
}

// An empty optional means someone else holds the lock, or that the file kept being replaced for
// all 8 attempts. An error means that locking itself could not be done.
Result<std::optional<File>> File::try_lock(const std::filesystem::path& path) {
  // The holder removes the file before it lets go: a lock taken on a file that is no longer at
  // `path` is no lock, and the one that is there now is tried.
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto file = open_for_update(path);
    if (!file) return pass_on(file);
    int fd = static_cast<int>(file->handle_);
    // The lock belongs to the open file description, so it lasts until the descriptor is closed,
    // and the kernel drops it if the process dies.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return std::optional<File>();
      return fail(about("lock", path, system_error(errno)));
    }
    struct stat held {
    }, there{};
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &there) == 0 &&
        held.st_dev == there.st_dev && held.st_ino == there.st_ino) {
      // Set only after the file at `path` proved to be the locked one, so that close() does not
      // unlink a lock file held by someone else.
      file->lock_ = path;
      return std::optional<File>(std::move(*file));
    }
  }
  return std::optional<File>();
}

// Returns 0 at the end of the file. It may return less than `size` before that, so callers needing
// an exact amount must loop.
Result<std::size_t> File::read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(system_error(errno));
  }
}

// Leaves the file position alone, so it can be mixed with read() without disturbing where that
// continues.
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

// Device and inode tell which file it is, while size and modification time in nanoseconds tell
// whether it has changed since an earlier look.
Result<FileIdentity> File::identity() {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) return fail(system_error(errno));
  return FileIdentity{
      static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
      static_cast<std::uint64_t>(info.st_size),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

Result<void> File::write_all(std::string_view bytes) {
  return write_all_to(static_cast<int>(handle_), bytes);
}

Result<void> File::write_at(std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written =
        ::pwrite(static_cast<int>(handle_), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(system_error(errno));
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

// Cuts the file or extends it with zero bytes. The file position does not move.
Result<void> File::set_length(std::uint64_t length) {
  if (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(length)) != 0)
    return fail(system_error(errno));
  return {};
}

// Waits for the content and the metadata needed to read it back, such as the length, but not for
// timestamps as fsync would.
Result<void> File::sync_data() {
  if (::fdatasync(static_cast<int>(handle_)) != 0) return fail(system_error(errno));
  return {};
}

// A second call finds no handle and no temporary and succeeds without doing anything, because each
// is emptied as it is used.
Result<void> File::close() {
  Result<void> done;
  if (handle_ >= 0) {
    // The lock file is removed while the lock is still held. Closing first would let another
    // process take the lock and then have its file unlinked.
    if (!lock_.empty()) ::unlink(std::exchange(lock_, {}).c_str());
    int fd = static_cast<int>(std::exchange(handle_, -1));
    // On Linux the descriptor is released even when close reports EINTR, so that is no failure,
    // and a retry could close a descriptor another thread has just been given.
    if (::close(fd) != 0 && errno != EINTR) done = fail(system_error(errno));
  }
  if (!temporary_.empty()) {
    auto renamed = detail::move_temporary(std::exchange(temporary_, {}), destination_);
    if (done && !renamed) done = pass_on(renamed);
  }
  return done;
}

namespace {

// Both numbers are needed, as inode numbers are unique only within one device.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// Renames `from` only while it is still the file this handle has open. False means that another
// file, or none, was found under the name, which is different from a system call failing.
Result<bool> File::rename_to(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto failed = [&](int code) {
    return fail(
        system_error(code).context(detail::subject("rename", from) + " to " + path_text(to)));
  };
  struct stat mine {
  }, there{};
  if (::fstat(static_cast<int>(handle_), &mine) != 0) return failed(errno);
  if (::lstat(from.c_str(), &there) != 0) {
    if (errno == ENOENT) return false;  // taken away: nothing there is ours
    return failed(errno);
  }
  if (!same_file(mine, there)) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) return failed(errno);
  // Between the look and the rename another file may have been put there: it must not stay.
  if (::lstat(to.c_str(), &there) != 0 || !same_file(mine, there)) {
    ::unlink(to.c_str());
    return false;
  }
  return true;
}

namespace {

Result<void> copy_file_as_is(const std::filesystem::path& from, const std::filesystem::path& to,
                             const CopyProgress& progress) {
  auto source = File::open_for_reading(from);
  if (!source) return pass_on(source);
  auto target = File::create(to);
  if (!target) return pass_on(target);
  int in = static_cast<int>(source->native_handle()),
      out = static_cast<int>(target->native_handle());
  std::uint64_t total = 0, done = 0;
  // The total serves progress alone. If the size cannot be read it stays 0 and the copy goes on
  // regardless.
  if (struct stat info{}; ::fstat(in, &info) == 0) total = static_cast<std::uint64_t>(info.st_size);
  auto advance = [&](std::uint64_t bytes) {
    done += bytes;
    if (progress) progress(done, total);
  };
  if (progress) progress(0, total);
  for (;;) {
    // Pieces small enough for the progress to move on a slow disk, large enough to cost nothing.
    ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 64 << 20, 0);
    // Zero bytes copied means the end of the source. A 150 MiB file takes at least three pieces,
    // at most 64, 64 and 22 MiB, before this is reached.
    if (copied == 0) break;
    if (copied > 0) {
      advance(static_cast<std::uint64_t>(copied));
      continue;
    }
    if (errno == EINTR) continue;
    // These codes mean the kernel cannot copy between these two files, so the fallback is worth
    // trying. Others, such as a full disk, would fail there too and are returned.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
      return fail(system_error(errno));
    // Filesystems that cannot copy in the kernel: large pieces through user space.
    std::string buffer(4 << 20, '\0');
    for (;;) {
      // The null offsets above made copy_file_range advance both descriptors' positions, so this
      // loop continues exactly where the kernel copy stopped, and `done` keeps counting from
      // there.
      auto got = source->read(buffer.data(), buffer.size());
      if (!got) return pass_on(got);
      if (*got == 0) break;
      if (auto written = target->write_all(std::string_view(buffer.data(), *got)); !written)
        return written;
      advance(*got);
    }
    break;
  }
  // Closing renames the copy into place. The earlier returns skip it, so a failed copy leaves
  // whatever was at `to` untouched.
  return target->close();
}

}  // namespace

Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                       const CopyProgress& progress) {
  auto copied = copy_file_as_is(from, to, progress);
  if (!copied) return with_context(std::move(copied), detail::copy_subject(from, to));
  return copied;
}

Result<void> make_new_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return fail(about("create", path, system_error(errno)));
  return {};
}

std::filesystem::path long_path(const std::filesystem::path& path) { return path; }

Result<void> DurableWrites::file_written(File&) { return {}; }  // the one sync at the end

// syncfs flushes the whole file system that holds folder_, which replaces a separate sync for each
// file. Files written to another file system are not covered.
Result<void> DurableWrites::finish() {
  int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(about("sync", folder_, system_error(errno)));
  int synced = ::syncfs(fd);
  int code = errno;
  ::close(fd);
  if (synced != 0) return fail(about("sync", folder_, system_error(code)));
  return {};
}

namespace {

// A real directory is accepted as it is and a link is replaced by a new directory, without
// touching what it pointed to. Anything else is refused with ENOTDIR rather than removed.
Result<void> make_real_directory_as_is(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    if (!S_ISLNK(info.st_mode)) return fail(system_error(ENOTDIR));
    // Unlinking a link removes the link alone.
    if (::unlink(path.c_str()) != 0) return fail(system_error(errno));
  } else if (errno != ENOENT) {
    return fail(system_error(errno));
  }
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return fail(system_error(errno));
  return {};
}

}  // namespace

Result<void> make_real_directory(const std::filesystem::path& path) {
  return about("create", path, make_real_directory_as_is(path));
}

Result<void> restrict_to_owner(const std::filesystem::path& directory) {
  // Owner check and mode change both go through this descriptor, so they concern the same
  // directory even if the path is changed meanwhile. A link as the last component is refused.
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(about("restrict", directory, system_error(errno)));
  struct stat info {};
  Result<void> done;
  if (::fstat(fd, &info) != 0) {
    done = fail(system_error(errno));
  } else if (info.st_uid != ::geteuid()) {
    // Its owner could read what we put there, or swap it under us.
    done = fail("it belongs to another user (uid " + std::to_string(info.st_uid) +
                "); remove it, or run as that user");
  } else if (::fchmod(fd, 0700) != 0) {
    done = fail(system_error(errno));
  }
  ::close(fd);
  return about("restrict", directory, std::move(done));
}

std::optional<std::filesystem::path> program_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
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

void share_one_heap() {
#if defined(__GLIBC__)
  // One arena shared by all threads keeps freed memory reusable by each of them, at the price of
  // more waiting when many threads allocate at once.
  mallopt(M_ARENA_MAX, 1);
#endif
}

unsigned usable_processors() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors this process may run on, not those installed: pinned to 2 of 16, it
  // gives 2. The call fails if the kernel's mask is larger than cpu_set_t, and the fallback then
  // answers.
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  // hardware_concurrency may return 0 when it does not know, so the result is kept at 1 or more.
  return std::max(1u, std::thread::hardware_concurrency());
}

// Lists paths without checking that they exist, so the caller must try them in order. Directory
// order comes first, then font order: the two default directories give six candidates.
std::vector<std::filesystem::path> cjk_font_candidates() {
  std::string dirs = env("XDG_DATA_DIRS").value_or("");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::vector<std::filesystem::path> candidates;
  for (std::size_t start = 0; start <= dirs.size();) {
    // Without a further colon, find returns npos and the minimum makes it the end of the string.
    // For "/a:/b" the pieces are 0 to 2 and 3 to 5, then start becomes 6, past the size of 5, and
    // the loop ends.
    std::size_t end = std::min(dirs.find(':', start), dirs.size());
    std::filesystem::path dir = utf8_path(std::string_view(dirs).substr(start, end - start));
    start = end + 1;
    if (dir.empty()) continue;
    for (const char* file :
         {"fonts/truetype/wqy/wqy-microhei.ttc", "fonts/opentype/noto/NotoSansCJK-Regular.ttc",
          "fonts/truetype/wqy/wqy-zenhei.ttc"}) {
      candidates.push_back(dir / file);
    }
  }
  return candidates;
}

}  // namespace platform
