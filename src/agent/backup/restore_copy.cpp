/*
 * Reads the manifest's file list and puts single files in place, checked against their size and
 * SHA-256. place_file looks for a name that is free or already holds the same bytes, then calls
 * make_folders, copy_to_part and place_part in that order, so that a file gets its final name
 * after its bytes have been verified. The caller passes in one read buffer, which is overwritten
 * by each hash and copy.
 */
#include "agent/backup/restore_copy.hpp"

#include <algorithm>

#include "agent/backup/backup.hpp"
#include "agent/progress_line.hpp"
#include "common/path_text.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;

namespace {

// Appended to the full name, so the temporary file lies in the target's folder and the rename does
// not cross volumes.
constexpr const char* kPartSuffix = ".tarvik-part";

}  // namespace

std::vector<ManifestFile> manifest_files(const Json& manifest) {
  std::vector<ManifestFile> files;
  auto listed = manifest.find("files");
  if (listed == manifest.end() || !listed->is_array()) return files;
  for (const Json& file : *listed) {
    if (!file.is_object() || !file.contains("path") || !file["path"].is_string()) continue;
    // A missing or malformed size becomes 0 and a malformed checksum becomes empty; the entry
    // stays in the list so that the caller can refuse it by name.
    auto size = file.find("size");
    auto sha256 = file.find("sha256");
    std::string checksum = sha256 != file.end() && sha256->is_string() ? *sha256 : "";
    // Just the length is tested; 64 characters that are no hex digits never equal a computed
    // digest.
    if (checksum.size() != 64) checksum.clear();
    files.push_back(
        {file["path"],
         size != file.end() && size->is_number_unsigned() ? size->get<std::uint64_t>() : 0,
         std::move(checksum)});
  }
  return files;
}

bool safe_relative(std::string_view path) {
  if (path.empty() || path.size() > 4096) return false;
  // The bound is <= so that a trailing slash is caught: for "a/" the second round starts at 2, the
  // path's size, and finds an empty part. A leading slash gives an empty first part, which rules
  // out absolute paths.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      // On Windows a backslash separates folders, and a colon marks a drive or an alternate data
      // stream.
      if (c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    start = end + 1;
  }
  return is_valid_utf8(path);
}

Result<void> make_folders(const fs::path& base, const fs::path& dir) {
  std::error_code made;
  fs::create_directories(platform::long_path(base), made);
  fs::path at = base;
  for (const fs::path& part : fs::relative(dir, base)) {
    if (part == ".") continue;  // the folder itself
    at /= part;
    std::error_code error;
    auto status = fs::symlink_status(platform::long_path(at), error);
    if (fs::is_symlink(status)) return fail(path_text(at) + " is a link: it is not followed");
    if (fs::is_directory(status)) continue;
    if (fs::exists(status)) return fail(path_text(at) + " is a file, not a folder");
    // False without an error means that the folder has appeared in the meantime, which is just as
    // good.
    if (!fs::create_directory(platform::long_path(at), error) && error)
      return fail(Error(error.message()).context("create " + path_text(at)));
  }
  return {};
}

std::optional<std::pair<std::string, std::uint64_t>> hash_of_regular(const fs::path& path,
                                                                     std::string& buffer) {
  auto file = platform::File::open_regular(platform::long_path(path));
  if (!file) return std::nullopt;
  auto hashed = hash_of(*file, buffer);
  return hashed ? std::optional(*hashed) : std::nullopt;
}

// A file that cannot be opened or read counts as not holding the bytes, so place_file treats it as
// a different file and leaves it alone.
bool holds(const fs::path& path, const ManifestFile& file, std::string& buffer) {
  auto there = hash_of_regular(path, buffer);
  return there && there->first == file.sha256 && there->second == file.size;
}

fs::path part_name(const fs::path& to) {
  fs::path part = to;
  part += kPartSuffix;
  return part;
}

// The hash is taken from the same buffer that is written, so one read both copies and checks. A
// mismatch removes the part file; after a read or write error it stays until the next copy to the
// same name clears it away.
Result<bool> copy_to_part(const fs::path& from, const ManifestFile& file, const fs::path& to,
                          std::string& buffer, ProgressLine& progress) {
  auto source = platform::File::open_regular(platform::long_path(from));
  if (!source) return pass_on(source);
  // Taken from the open file, so the time set on the copy belongs to the file that is read here.
  auto identity = source->identity();
  if (!identity) return pass_on(identity);
  fs::path part = part_name(to);
  std::error_code ignored;
  fs::remove(platform::long_path(part), ignored);  // a stopped run's, or a link planted there
  auto copy = platform::File::create_new(platform::long_path(part));
  if (!copy) return pass_on(copy);
  Sha256 hash;
  std::uint64_t size = 0;
  for (;;) {
    auto got = source->read(buffer.data(), buffer.size());
    if (!got) return with_context(std::move(got), "read " + path_text(from));
    if (*got == 0) break;
    hash.update(buffer.data(), *got);
    size += *got;
    if (auto written = copy->write_all(std::string_view(buffer.data(), *got)); !written)
      return with_context(std::move(written), "write " + path_text(part));
    progress.advance(*got);
  }
  auto digest = hash.finish();
  if (size != file.size || to_hex(digest.data(), digest.size()) != file.sha256) {
    (void)copy->close();
    // The copy is closed first, as Windows may refuse to remove a file that is still open.
    fs::remove(platform::long_path(part), ignored);
    return false;
  }
  (void)copy->set_modified(identity->modified);  // its time as it was backed up
  // Closing can report a write that failed late, so the copy counts as whole only after it
  // succeeds.
  if (auto closed = copy->close(); !closed)
    return with_context(std::move(closed), "write " + path_text(part));
  return true;
}

// The rename replaces a file of that name, so `to` must have been found free beforehand, as
// place_file does.
Result<void> place_part(const fs::path& to) {
  std::error_code error;
  fs::rename(platform::long_path(part_name(to)), platform::long_path(to), error);
  if (error) return fail(Error(error.message()).context("name " + path_text(to)));
  return {};
}

// The mark goes before the last dot: "a.tar.gz" becomes "a.tar (恢复).gz". A name without a dot, or
// with its last dot in front like ".profile", gets the mark at its end.
std::string beside_name(const std::string& name, int attempt) {
  std::size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  std::string mark = attempt <= 1 ? " (恢复)" : " (恢复 " + std::to_string(attempt) + ")";
  return name.substr(0, dot) + mark + name.substr(dot);
}

namespace {

constexpr int kMostBesideNames = 100;

}  // namespace

PlacedFile place_file(const fs::path& source, const ManifestFile& file, const fs::path& base,
                      const fs::path& target, bool dry_run, std::string& buffer,
                      ProgressLine& progress) {
  fs::path to = target;
  // The first round tests the target itself, round n + 1 the name beside_name gives for n. With a
  // limit of 100, round 101 tests the hundredth such name and gives up if that is taken too.
  for (int attempt = 1;; ++attempt) {
    std::error_code error;
    // symlink_status looks at the link itself, so a link that leads nowhere still counts as a
    // taken name.
    if (!fs::exists(fs::symlink_status(platform::long_path(to), error))) break;
    // Asked of each name in turn, so a repeated restore finds the copy it left beside the first
    // time and does not make another.
    if (holds(to, file, buffer)) {
      progress.advance(file.size);
      return {Placed::Already, ""};
    }
    if (attempt > kMostBesideNames) return {Placed::Refused, "every name beside it is taken"};
    // Built from the target's name, not from `to`, so the marks do not pile up.
    to = target.parent_path() / utf8_path(beside_name(path_text(target.filename()), attempt));
  }
  bool beside = to != target;
  if (!dry_run) {
    if (auto folders = make_folders(base, to.parent_path()); !folders)
      return {Placed::Refused, folders.error().render()};
    auto copied = copy_to_part(source, file, to, buffer, progress);
    if (!copied) return {Placed::Refused, copied.error().render()};
    if (!*copied) return {Placed::Refused, "its bytes are not what the manifest says"};
    if (auto placed = place_part(to); !placed) return {Placed::Refused, placed.error().render()};
  } else {
    // A dry run settles the name but does not open the source; damaged bytes in the backup show up
    // in a real run.
    progress.advance(file.size);
  }
  if (beside) return {Placed::Beside, path_text(to.filename())};
  return {Placed::Restored, ""};
}
