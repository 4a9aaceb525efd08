// What File does alike on every system; the rest is in posix.cpp and windows.cpp.

#include <chrono>
#include <mutex>
#include <set>
#include <utility>

#include "common/text.hpp"
#include "platform/platform.hpp"
#include "platform/temporaries.hpp"

namespace platform {
namespace {

// The mutex guards both the paths and `ending`, which is never set back to false.
struct Unfinished {
  std::mutex mutex;
  std::set<std::filesystem::path> paths;
  bool ending = false;
};

Unfinished& unfinished() {
  static auto* registry = new Unfinished;  // never destroyed: workers may outlive main()
  return *registry;
}

}  // namespace

namespace temporaries {

// To be asked before the temporary file is made: after a false answer nothing would clean it up.
bool begin(const std::filesystem::path& path) {
  Unfinished& registry = unfinished();
  std::lock_guard lock(registry.mutex);
  if (registry.ending) return false;
  registry.paths.insert(path);
  return true;
}

void end(const std::filesystem::path& path) {
  Unfinished& registry = unfinished();
  std::lock_guard lock(registry.mutex);
  registry.paths.erase(path);
}

// Eight random bytes become 16 hex digits: "a.txt" may give "a.txt.0123456789abcdef.tmp", in the
// same directory.
Result<std::filesystem::path> name_for(const std::filesystem::path& path) {
  std::uint8_t salt[8];
  if (auto random = fill_random(salt); !random) return pass_on(random);
  std::filesystem::path name = path;
  name += "." + to_hex(salt, sizeof salt) + ".tmp";
  return name;
}

bool is_temporary_of(const std::filesystem::path& candidate, const std::filesystem::path& path) {
  std::string name = candidate.filename().string(), base = path.filename().string();
  constexpr std::size_t kSalt = 16;
  // For "a.txt" the length must be 5 + 1 + 16 + 4 = 26. The exact length also keeps the loop below
  // within the name.
  if (name.size() != base.size() + 1 + kSalt + 4 || !name.starts_with(base + ".") ||
      !name.ends_with(".tmp")) {
    return false;
  }
  for (std::size_t i = base.size() + 1; i < base.size() + 1 + kSalt; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace temporaries

void remove_unfinished_temporaries() {
  Unfinished& registry = unfinished();
  std::lock_guard lock(registry.mutex);
  // Set under the same lock as the sweep, so no thread can register a path that the sweep would
  // miss.
  registry.ending = true;
  for (const auto& path : registry.paths) {
    // A file that cannot be removed does not keep the others from being tried.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  registry.paths.clear();
}

void remove_stale_temporaries(const std::filesystem::path& path, std::chrono::seconds age) {
  std::error_code error;
  auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), error)) {
    if (!temporaries::is_temporary_of(entry.path(), path) || !entry.is_regular_file(error))
      continue;
    auto written = entry.last_write_time(error);
    // A file whose time cannot be read is left alone, as is one dated in the future, whose age is
    // negative.
    if (error || now - written < age) continue;
    std::filesystem::remove(entry.path(), error);
  }
}

Result<void> remove_tree(const Directory& parent, const std::filesystem::path& name,
                         unsigned deepest) {
  if (deepest == 0) return fail("folders nest too deep");
  {
    auto dir = parent.open_directory(name);
    if (!dir) return pass_on(dir);
    auto entries = dir->list();
    if (!entries) return pass_on(entries);
    for (const DirectoryEntry& entry : *entries) {
      auto removed = entry.kind == EntryKind::Directory ? remove_tree(*dir, entry.name, deepest - 1)
                                                        : dir->remove_file(entry.name);
      if (!removed) return with_context(std::move(removed), "remove " + entry.text);
    }
  }  // closed before it goes
  return parent.remove_directory(name);
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      temporary_(std::move(other.temporary_)),
      destination_(std::move(other.destination_)),
      lock_(std::move(other.lock_)) {
  // A moved-from path has no certain value. Cleared, it cannot make the old object act on a file
  // it no longer owns.
  other.temporary_.clear();
  other.lock_.clear();
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The file held so far is finished first, before its handle and names are overwritten.
    close();
    handle_ = std::exchange(other.handle_, -1);
    temporary_ = std::move(other.temporary_);
    destination_ = std::move(other.destination_);
    lock_ = std::move(other.lock_);
    other.temporary_.clear();
    other.lock_.clear();
  }
  return *this;
}

// An error from closing is lost here; a writer that needs to know calls close() itself.
File::~File() { close(); }

// Short reads are continued: 100 bytes may come as 60 and then 40. A smaller result means the file
// ended, while an error discards the count.
Result<std::size_t> File::read_full_at(std::uint64_t offset, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    auto got = read_at(offset + done, buffer + done, size - done);
    if (!got) return pass_on(got);
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

}  // namespace platform
