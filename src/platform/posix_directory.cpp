// Directories on POSIX: listed from an open descriptor, and walked by handle (each name opened
// relative to its directory, links refused).

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "common/text.hpp"
#include "platform/platform.hpp"
#include "platform/posix_detail.hpp"
#include "platform/subject.hpp"

namespace platform {
namespace {

using detail::system_error;

// An open of `name` in `dir` that failed with `code`: a link where O_NOFOLLOW forbids one says
// so in words (a directory open reports one as "Not a directory").
Error open_error(int dir, const std::filesystem::path& name, int code) {
  struct stat info {};
  if ((code == ELOOP || code == ENOTDIR) &&
      ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    return Error("a link, not followed");
  }
  return system_error(code);
}

// What the directory open at `fd` holds, links reported as links; `fd` is closed.
Result<std::vector<DirectoryEntry>> entries_of(int fd) {
  if (fd < 0) return fail(system_error(errno));
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    int code = errno;
    ::close(fd);
    return fail(system_error(code));
  }
  std::vector<DirectoryEntry> entries;
  errno = 0;
  while (dirent* found = ::readdir(stream)) {
    std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    DirectoryEntry entry;
    entry.name = std::string(name);
    if (is_valid_utf8(name)) entry.text = std::string(name);
    struct stat info {};
    if (::fstatat(fd, found->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.kind = S_ISREG(info.st_mode)   ? EntryKind::File
                   : S_ISDIR(info.st_mode) ? EntryKind::Directory
                   : S_ISLNK(info.st_mode) ? EntryKind::Link
                                           : EntryKind::Other;
      entry.size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
      entry.modified =
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    }
    entries.push_back(std::move(entry));
    errno = 0;
  }
  int code = errno;
  ::closedir(stream);
  if (code != 0) return fail(system_error(code));
  return entries;
}

}  // namespace

Result<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& dir) {
  return detail::about(
      "list", dir,
      entries_of(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
}

Result<Directory> Directory::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(detail::about("open", path, system_error(errno)));
  return Directory(fd);
}

Directory::Directory(Directory&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

Directory::~Directory() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<std::vector<DirectoryEntry>> Directory::list() const {
  // The stream takes a descriptor of its own, which it closes.
  return entries_of(::openat(static_cast<int>(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Result<Directory> Directory::open_directory(const std::filesystem::path& name) const {
  int fd = ::openat(static_cast<int>(handle_), name.c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(open_error(static_cast<int>(handle_), name, errno));
  return Directory(fd);
}

Result<Directory> Directory::make_directory(const std::filesystem::path& name) const {
  if (::mkdirat(static_cast<int>(handle_), name.c_str(), 0755) != 0)
    return fail(system_error(errno));
  return open_directory(name);
}

namespace {

// The descriptor of the regular file `name` in `dir` (AT_FDCWD for a path), for reading: a link,
// a FIFO or a device fails at once, without waiting to open it.
Result<int> regular_file_at(int dir, const std::filesystem::path& name) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(open_error(dir, name, errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  ::fcntl(fd, F_SETFL, O_RDONLY);  // reads may wait, as for any file
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

}  // namespace

Result<File> File::open_regular(const std::filesystem::path& path) {
  auto fd = regular_file_at(AT_FDCWD, path);
  if (!fd) return with_context(std::move(fd), detail::subject("open", path));
  return File(*fd);
}

Result<File> Directory::open_file(const std::filesystem::path& name) const {
  auto fd = regular_file_at(static_cast<int>(handle_), name);
  if (!fd) return pass_on(fd);
  return File(*fd);
}

Result<File> Directory::create_file(const std::filesystem::path& name) const {
  int fd = ::openat(static_cast<int>(handle_), name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(system_error(errno));
  return File(fd);
}

Result<void> Directory::remove_file(const std::filesystem::path& name) const {
  if (::unlinkat(static_cast<int>(handle_), name.c_str(), 0) != 0) return fail(system_error(errno));
  return {};
}

Result<void> Directory::remove_directory(const std::filesystem::path& name) const {
  if (::unlinkat(static_cast<int>(handle_), name.c_str(), AT_REMOVEDIR) != 0)
    return fail(system_error(errno));
  return {};
}

}  // namespace platform
