#include "agent/backup/restore.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include "agent/activity_log.hpp"
#include "agent/artifact/pull_lock.hpp"
#include "agent/paths.hpp"
#include "agent/backup/backup.hpp"
#include "agent/backup/backup_list.hpp"
#include "agent/progress_line.hpp"
#include "agent/snapshot.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"
#include "wire/backup_items.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPiece = 1 << 20;
constexpr int kMostBesideNames = 100;
constexpr const char* kPartSuffix = ".tarvik-part";

struct PlannedFile {
  std::string path;  // as the manifest names it: "documents/a/b.txt"
  fs::path base;     // the user's folder it goes into
  fs::path target;   // where it goes
  std::uint64_t size = 0;
  std::string sha256;
};

// A manifest's path is outside input: only plain names, one folder within another.
bool safe_relative(std::string_view path) {
  if (path.empty() || path.size() > 4096) return false;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      if (c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    start = end + 1;
  }
  return is_valid_utf8(path);
}

// The files of the chosen items, each with where it goes; what cannot go anywhere is refused.
std::vector<PlannedFile> plan(const Json& manifest, const RestoreRequest& request,
                              RestoreOutcome& outcome) {
  std::vector<PlannedFile> planned;
  std::map<BackupItem, std::optional<fs::path>> folders;
  for (const Json& file : manifest["files"]) {
    if (!file.is_object() || !file.contains("path") || !file["path"].is_string()) continue;
    std::string path = file["path"];
    auto item = backup_item_named(path.substr(0, path.find('/')));
    if (item == BackupItem::Drivers) continue;  // added by pnputil, not copied
    if (!item || !folder_of(*item)) {           // the bookmarks go back their own way
      outcome.left[path.substr(0, path.find('/'))] += 1;
      continue;
    }
    if (!request.items.empty() &&
        std::find(request.items.begin(), request.items.end(), *item) == request.items.end())
      continue;
    std::string rest = path.find('/') == std::string::npos ? "" : path.substr(path.find('/') + 1);
    std::uint64_t size = file.value("size", std::uint64_t{0});
    std::string sha256 =
        file.contains("sha256") && file["sha256"].is_string() ? file["sha256"] : "";
    if (!safe_relative(path) || rest.empty() || sha256.size() != 64) {
      outcome.refused.emplace_back(path, "its path or checksum in the manifest is no safe one");
      continue;
    }
    auto& folder =
        folders.try_emplace(*item, platform::known_folder(*folder_of(*item))).first->second;
    if (!folder) {
      outcome.refused.emplace_back(path, "this user has no such folder");
      continue;
    }
    planned.push_back({path, *folder, *folder / utf8_path(rest), size, sha256});
  }
  return planned;
}

// The folders from the user's `base` (made when missing) down to `dir`, made as needed; a link
// on the way is never followed.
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
    if (!fs::create_directory(platform::long_path(at), error) && error)
      return fail(Error(error.message()).context("create " + path_text(at)));
  }
  return {};
}

// The SHA-256 and size of the regular file at `path`; none when it is no such file.
std::optional<std::pair<std::string, std::uint64_t>> hash_of_regular(const fs::path& path,
                                                                     std::string& buffer) {
  auto file = platform::File::open_regular(platform::long_path(path));
  if (!file) return std::nullopt;
  auto hashed = hash_of(*file, buffer);
  return hashed ? std::optional(*hashed) : std::nullopt;
}

// Copies one file to `to` under a temporary name, checked against the manifest before it takes
// its name: false (and nothing left) when its bytes are not the manifest's.
Result<bool> copy_checked(const fs::path& from, const PlannedFile& file, const fs::path& to,
                          std::string& buffer, ProgressLine& progress) {
  auto source = platform::File::open_regular(platform::long_path(from));
  if (!source) return pass_on(source);
  auto identity = source->identity();
  if (!identity) return pass_on(identity);
  fs::path part = to;
  part += kPartSuffix;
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
    fs::remove(platform::long_path(part), ignored);
    return false;
  }
  (void)copy->set_modified(identity->modified);  // its time as it was backed up
  if (auto closed = copy->close(); !closed)
    return with_context(std::move(closed), "write " + path_text(part));
  std::error_code error;
  fs::rename(platform::long_path(part), platform::long_path(to), error);
  if (error) return fail(Error(error.message()).context("name " + path_text(to)));
  return true;
}

// The backed-up drivers offered to the system: every .inf beneath the folder, installed where
// a device wants one.
void add_drivers(const fs::path& drivers, RestoreOutcome& outcome) {
  platform::CaptureOptions options;
  options.no_window = true;
  options.time_limit = std::chrono::minutes(30);
  options.output_limit = 1 << 20;
  auto ran = platform::run_captured(
      "pnputil", {"/add-driver", path_text(drivers / "*.inf"), "/subdirs", "/install"}, options);
  if (!ran) {
    outcome.drivers_problem = one_line(ran.error().render());
  } else if (ran->timed_out) {
    outcome.drivers_problem = "pnputil ran longer than 30 minutes";
  } else {
    outcome.drivers_exit = ran->exit_code;
  }
}

bool wants(const RestoreRequest& request, BackupItem item) {
  return request.items.empty() ||
         std::find(request.items.begin(), request.items.end(), item) != request.items.end();
}

}  // namespace

std::string beside_name(const std::string& name, int attempt) {
  std::size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  std::string mark = attempt <= 1 ? " (恢复)" : " (恢复 " + std::to_string(attempt) + ")";
  return name.substr(0, dot) + mark + name.substr(dot);
}

Result<RestoreOutcome> restore_backup(const RestoreRequest& request) {
  auto manifest = read_manifest(request.from);
  if (!manifest)
    return with_context(std::move(manifest), "the backup in " + path_text(request.from));
  std::string computer = manifest->value("computer", ""), user = manifest->value("user", "");
  if (!computer.empty() && computer != computer_name() && !request.other_computer) {
    return fail("the backup is from another computer (" + one_line(computer) +
                (user.empty() ? "" : ", user " + one_line(user)) +
                "): pass --other-computer to restore it here");
  }
  // One restore at a time: two would write the same temporary names.
  std::optional<platform::File> held;
  if (!request.dry_run) {
    auto dir = paths::ensure_data_dir();
    if (!dir) return pass_on(dir);
    auto lock = hold_lock(*dir / "restore.lock", "another restore is running");
    if (!lock) return pass_on(lock);
    held = std::move(*lock);
  }
  RestoreOutcome outcome;
  std::vector<PlannedFile> planned = plan(*manifest, request, outcome);
  std::uint64_t needed = 0;
  for (const PlannedFile& file : planned) needed += file.size;
  if (!planned.empty()) {
    fs::path where = planned.front().target.parent_path();
    while (!where.empty() && !fs::exists(where)) where = where.parent_path();
    auto free = platform::free_space(where);
    if (free && *free < needed) {
      return fail(Error("not enough room in " + path_text(where) + ": the restore needs " +
                        format_byte_count(needed) + ", " + format_byte_count(*free) + " free")
                      .short_of({path_text(where), needed - *free}));
    }
  }
  std::string buffer(kPiece, '\0');
  ProgressLine progress(ProgressStep::Restoring);
  progress.set_total(needed);
  progress.set_files_total(planned.size());
  for (const PlannedFile& file : planned) {
    fs::path source = request.from / utf8_path(file.path);
    fs::path target = file.target;
    // A file there already: left when it holds the same bytes; else the restored one goes beside.
    for (int attempt = 1; attempt <= kMostBesideNames; ++attempt) {
      std::error_code error;
      if (!fs::exists(fs::symlink_status(platform::long_path(target), error))) break;
      auto there = hash_of_regular(target, buffer);
      if (there && there->first == file.sha256 && there->second == file.size) {
        target.clear();
        break;
      }
      target = file.target.parent_path() /
               utf8_path(beside_name(path_text(file.target.filename()), attempt));
    }
    if (target.empty()) {
      ++outcome.already;
      progress.advance(file.size);
      progress.advance_files(1);
      continue;
    }
    bool beside = target != file.target;
    if (!request.dry_run) {
      auto folders = make_folders(file.base, target.parent_path());
      if (!folders) {
        outcome.refused.emplace_back(file.path, folders.error().render());
        progress.advance_files(1);
        continue;
      }
      auto copied = copy_checked(source, file, target, buffer, progress);
      if (!copied) {
        outcome.refused.emplace_back(file.path, copied.error().render());
        progress.advance_files(1);
        continue;
      }
      if (!*copied) {
        outcome.refused.emplace_back(file.path, "its bytes are not what the manifest says");
        progress.advance_files(1);
        continue;
      }
    }
    if (beside) outcome.put_beside.emplace_back(file.path, path_text(target.filename()));
    (beside ? outcome.beside : outcome.restored) += 1;
    outcome.bytes += file.size;
    progress.advance_files(1);
  }
  progress.finish();
  std::error_code error;
  fs::path drivers = request.from / "drivers";
  if (wants(request, BackupItem::Drivers) && fs::is_directory(fs::symlink_status(drivers, error)) &&
      !request.dry_run)
    add_drivers(drivers, outcome);
  return outcome;
}
