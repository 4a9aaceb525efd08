#include "agent/zip/extract.hpp"

#include <algorithm>
#include <map>

#include "agent/progress_line.hpp"
#include "agent/zip/archive.hpp"
#include "common/file_names.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace zip {
namespace {

namespace fs = std::filesystem;

// A directory that already exists is no error here, so entries that share a parent can each ask
// for it.
Result<void> make_directories(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return fail(Error(error.message()).context("create " + path_text(path)));
  return {};
}

// Fails when the entries declare more than the free space where they go: a bundle that cannot
// fit is refused before it fills the disk.
Result<void> check_free_space(const Archive& archive, const fs::path& destination) {
  std::uint64_t declared = 0;
  for (const Entry& entry : archive.entries()) {
    declared += std::min(entry.uncompressed_size, UINT64_MAX - declared);
  }
  std::error_code error;
  fs::space_info space = fs::space(destination, error);
  if (error || declared <= space.available) return {};
  return fail(Error("not enough free space in " + path_text(destination) +
                    ": the archive unpacks to " + std::to_string(declared) + " bytes, " +
                    std::to_string(space.available) + " are free")
                  .short_of({path_text(destination), declared - space.available}));
}

// Remembers what an extraction created under its destination, to take it away on failure.
class CreatedPaths {
 public:
  explicit CreatedPaths(fs::path destination) : destination_(std::move(destination)) {}

  // Call before anything is created for `relative`.
  void note(const fs::path& relative) {
    // Removal is recursive, so the first component is enough: "a/b/c.txt" and "a/d.txt" both come
    // down to "a". `relative` must not be empty.
    fs::path top = destination_ / *relative.begin();
    std::error_code error;
    // A path that was there before the run is not recorded, so remove_all leaves it alone.
    if (std::find(made_.begin(), made_.end(), top) == made_.end() && !fs::exists(top, error)) {
      made_.push_back(top);
    }
  }

  void remove_all() const {
    for (const fs::path& path : made_) {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  }

 private:
  fs::path destination_;
  std::vector<fs::path> made_;
};

Result<void> extract_entry(Archive& archive, const Entry& entry, const fs::path& output,
                           ProgressLine* progress) {
  if (entry.is_directory()) return make_directories(output);
  if (auto made = make_directories(output.parent_path()); !made) return made;
  auto file = platform::File::create(output);
  if (!file) return pass_on(file);
  // The decoders hand out pieces of about a megabyte: written as they come, without a copy.
  auto written = archive.extract(entry, [&](std::string_view data) -> Result<void> {
    auto done = file->write_all(data);
    if (!done) return with_context(std::move(done), "write " + path_text(output));
    if (progress != nullptr) progress->advance(data.size());
    return done;
  });
  if (!written) return written;
  // Closing is checked as well, because a system may report a failed write only then.
  if (auto closed = file->close(); !closed)
    return with_context(std::move(closed), "write " + path_text(output));
  return {};
}

}  // namespace

// Works on the text alone: "a/./b//../c" becomes "a/c", while "a/../../b" is refused at its second
// "..", when no part is left to take back.
std::optional<fs::path> safe_relative_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.starts_with('/') || name.starts_with('\\')) return std::nullopt;
  // Both separators count: archives made on Windows use backslashes.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    // A colon is a drive ("C:") or, on Windows, an alternate data stream of another file.
    if (part.find(':') != std::string_view::npos || is_windows_device_name(part))
      return std::nullopt;
    parts.push_back(part);
  }
  // Names such as "./" or "a/.." would stand for the destination itself. Refusing them also gives
  // CreatedPaths::note the first component it needs.
  if (parts.empty()) return std::nullopt;
  fs::path relative;
  for (std::string_view part : parts) relative /= utf8_path(part);
  return relative;
}

Result<Extraction> extract_zip(const fs::path& archive_path, const fs::path& destination,
                               ProgressLine* progress) {
  auto archive = Archive::open(archive_path);
  if (!archive) return pass_on(archive);
  if (auto fits = check_free_space(*archive, destination); !fits) return pass_on(fits);
  if (progress != nullptr) {
    std::uint64_t total = 0;
    for (const Entry& entry : archive->entries()) {
      if (!entry.is_directory() && safe_relative_path(entry.name))
        total += std::min(entry.uncompressed_size, UINT64_MAX - total);
    }
    progress->set_total(total);
  }

  // Two entries this system takes for one file ("Boot.wim" and "BOOT.WIM" on Windows) would be
  // written over each other without a word: such a bundle is refused, naming both.
  std::map<std::string, std::string> names;
  for (const Entry& entry : archive->entries()) {
    auto relative = safe_relative_path(entry.name);
    if (!relative || entry.is_directory()) continue;
    auto [at, added] = names.emplace(platform::file_name_key(path_text(*relative)), entry.name);
    if (!added) {
      return fail("the archive holds both " + quote_excerpt(at->second) + " and " +
                  quote_excerpt(entry.name) + ", one file on this system");
    }
  }

  Extraction extraction;
  CreatedPaths created(destination);
  for (const Entry& entry : archive->entries()) {
    auto relative = safe_relative_path(entry.name);
    if (!relative) {
      extraction.skipped.push_back(entry.name);
      continue;
    }
    created.note(*relative);
    if (auto extracted = extract_entry(*archive, entry, destination / *relative, progress);
        !extracted) {
      created.remove_all();
      return pass_on(extracted);
    }
  }
  return extraction;
}

}  // namespace zip
