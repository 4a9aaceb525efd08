#include "agent/backup/bookmarks_restore.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <span>

#include "agent/progress_line.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPiece = 1 << 20;
const std::string kPrefix = std::string(kBookmarksFolder) + "/";

// The files a profile's bookmarks live in, which go back into it; its other backed-up files
// (Chromium's "Bookmarks.bak", Firefox's own backups) stay in the backup.
constexpr std::array<std::string_view, 1> kChromiumFiles = {"Bookmarks"};
constexpr std::array<std::string_view, 2> kFirefoxFiles = {"places.sqlite", "favicons.sqlite"};

// A profile's files in the backup, by its folder's name ("chrome-Default").
using ProfileFiles = std::map<std::string, std::vector<const ManifestFile*>>;

ProfileFiles profiles_of(const std::vector<ManifestFile>& files) {
  ProfileFiles profiles;
  for (const ManifestFile& file : files) {
    if (!file.path.starts_with(kPrefix)) continue;
    std::size_t slash = file.path.find('/', kPrefix.size());
    if (slash == std::string::npos) continue;
    std::string name = file.path.substr(kPrefix.size(), slash - kPrefix.size());
    if (profiles.size() >= kMostBookmarkProfiles && !profiles.contains(name)) continue;
    profiles[name].push_back(&file);
  }
  return profiles;
}

std::span<const std::string_view> principal_files(platform::BrowserKind kind) {
  if (kind == platform::BrowserKind::Chromium) return kChromiumFiles;
  return kFirefoxFiles;
}

// The first free name for the profile's own file: "Bookmarks.tarvik-old", then
// "Bookmarks.tarvik-old-2" and so on.
std::optional<fs::path> kept_name(const fs::path& file) {
  for (int attempt = 1; attempt <= 100; ++attempt) {
    fs::path kept = file;
    kept += kKeptSuffix;
    if (attempt > 1) kept += "-" + std::to_string(attempt);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(platform::long_path(kept), error))) return kept;
  }
  return std::nullopt;
}

Result<void> move_aside(const fs::path& file, std::string* kept_as) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(platform::long_path(file), error))) return {};
  auto kept = kept_name(file);
  if (!kept) return fail("every name to keep " + path_text(file) + " under is taken");
  fs::rename(platform::long_path(file), platform::long_path(*kept), error);
  if (error) return fail(Error(error.message()).context("keep " + path_text(file)));
  if (kept_as != nullptr) *kept_as = path_text(kept->filename());
  return {};
}

struct Principal {
  const ManifestFile* file;
  std::string name;  // in the profile
};

// Puts the profile's principal files in place: each written and checked under its temporary
// name first, then the profile's own moved aside (and, for a database, its journal, which
// would otherwise be applied to the file brought back), then renamed into place.
RestoredBookmarks put_into_profile(const fs::path& from, const std::string& name,
                                   const std::vector<Principal>& principal, const fs::path& profile,
                                   std::string& buffer, ProgressLine& progress) {
  RestoredBookmarks outcome{name, BookmarksResult::Restored, "", ""};
  std::vector<const Principal*> to_place;
  for (const Principal& file : principal) {
    if (!holds(profile / utf8_path(file.name), *file.file, buffer)) to_place.push_back(&file);
  }
  if (to_place.empty()) {
    outcome.result = BookmarksResult::Already;
    return outcome;
  }
  for (std::size_t i = 0; i < to_place.size(); ++i) {
    fs::path to = profile / utf8_path(to_place[i]->name);
    auto copied = copy_to_part(from / utf8_path(to_place[i]->file->path), *to_place[i]->file, to,
                               buffer, progress);
    if (!copied || !*copied) {
      // The profile is left as it was: the files written before this one go too.
      for (std::size_t j = 0; j < i; ++j) {
        std::error_code ignored;
        fs::remove(platform::long_path(part_name(profile / utf8_path(to_place[j]->name))), ignored);
      }
      return {name, BookmarksResult::Failed, "",
              copied ? "its bookmarks are not what the manifest says" : copied.error().render()};
    }
  }
  for (const Principal* file : to_place) {
    fs::path to = profile / utf8_path(file->name);
    std::string kept;
    Result<void> moved = move_aside(to, &kept);
    for (const char* journal : {"-wal", "-shm", "-journal"}) {
      if (!moved || !file->name.ends_with(".sqlite")) break;
      moved = move_aside(fs::path(to) += journal, nullptr);
    }
    if (moved) moved = place_part(to);
    if (!moved) return {name, BookmarksResult::Failed, outcome.kept, moved.error().render()};
    if (outcome.kept.empty()) outcome.kept = kept;
  }
  return outcome;
}

// Where the profile `name` ("chrome-Default") lives on this computer, when its browser is one
// this system knows.
std::optional<std::pair<platform::BrowserProfiles, fs::path>> profile_here(
    const std::string& name) {
  std::size_t dash = name.find('-');
  if (dash == std::string::npos) return std::nullopt;
  std::string browser = name.substr(0, dash), profile = name.substr(dash + 1);
  if (!safe_relative(profile)) return std::nullopt;
  for (const platform::BrowserProfiles& known : platform::browser_profile_folders()) {
    if (known.browser == browser) return std::pair(known, known.folder / utf8_path(profile));
  }
  return std::nullopt;
}

}  // namespace

namespace {

// What becomes of one profile's bookmarks in the profile of the same name on this computer;
// LeftOnDesktop when it has none, which the caller then does.
RestoredBookmarks restore_profile(const fs::path& from, const std::string& name,
                                  const std::vector<const ManifestFile*>& listed, bool dry_run,
                                  std::string& buffer, ProgressLine& progress) {
  auto here = profile_here(name);
  std::error_code error;
  if (!here || !fs::is_directory(fs::symlink_status(here->second, error))) {
    return {name, BookmarksResult::LeftOnDesktop, "",
            name.substr(0, name.find('-')) + " has no such profile on this computer"};
  }
  if (platform::browser_running(here->first, here->second)) {
    return {name, BookmarksResult::BrowserRunning, "",
            here->first.browser + " is running: close it and restore again"};
  }
  std::vector<Principal> principal;
  auto wanted = principal_files(here->first.kind);
  for (const ManifestFile* file : listed) {
    std::string rest = file->path.substr(kPrefix.size() + name.size() + 1);
    if (std::find(wanted.begin(), wanted.end(), rest) != wanted.end())
      principal.push_back({file, rest});
  }
  if (principal.empty())
    return {name, BookmarksResult::Failed, "", "the backup holds no bookmarks of it"};
  if (!dry_run) return put_into_profile(from, name, principal, here->second, buffer, progress);
  // Without the copy that checks them, a dry run reads the backup's files to say the same.
  bool intact = std::all_of(principal.begin(), principal.end(), [&](const Principal& file) {
    return !file.file->sha256.empty() &&
           holds(from / utf8_path(file.file->path), *file.file, buffer);
  });
  if (!intact)
    return {name, BookmarksResult::Failed, "", "its bookmarks are not what the manifest says"};
  return {name, BookmarksResult::Restored, "", ""};
}

// The files of the profiles this computer lacks, into the Desktop's folder with the note.
void leave_on_desktop(const fs::path& from, const ProfileFiles& profiles, bool dry_run,
                      std::string& buffer, ProgressLine& progress, BookmarksRestore& done) {
  auto desktop = platform::known_folder(platform::KnownFolder::Desktop);
  std::vector<RestoredBookmarks*> left;
  for (RestoredBookmarks& profile : done.profiles) {
    if (profile.result == BookmarksResult::LeftOnDesktop) left.push_back(&profile);
  }
  if (left.empty()) return;
  if (!desktop) {
    for (RestoredBookmarks* profile : left) {
      profile->result = BookmarksResult::Failed;
      profile->reason += "; this user has no Desktop to leave them on";
    }
    return;
  }
  fs::path folder = *desktop / utf8_path(kLeftBookmarksFolder);
  done.left_folder = path_text(folder);
  std::vector<RestoredBookmarks> noted;
  for (RestoredBookmarks* profile : left) {
    noted.push_back(*profile);
    for (const ManifestFile* file : profiles.at(profile->profile)) {
      if (!safe_relative(file->path) || file->sha256.empty()) {
        done.refused.push_back({file->path, "its path or checksum in the manifest is no safe one"});
        continue;
      }
      PlacedFile placed = place_file(from / utf8_path(file->path), *file, *desktop,
                                     folder / utf8_path(file->path.substr(kPrefix.size())), dry_run,
                                     buffer, progress);
      if (placed.how == Placed::Refused) done.refused.push_back({file->path, placed.detail});
    }
  }
  if (dry_run) return;
  if (auto made = make_folders(*desktop, folder); !made) return;
  if (auto written = platform::write_file_atomic(folder / utf8_path(kLeftBookmarksNote),
                                                 left_bookmarks_note(noted));
      !written) {
    done.refused.push_back({kLeftBookmarksNote, written.error().render()});
  }
}

}  // namespace

BookmarksRestore restore_bookmarks(const fs::path& from, const std::vector<ManifestFile>& files,
                                   bool dry_run) {
  BookmarksRestore done;
  ProfileFiles profiles = profiles_of(files);
  if (profiles.empty()) return done;
  std::string buffer(kPiece, '\0');
  ProgressLine quiet(ProgressStep::Restoring, nullptr, ProgressLine::kRedrawInterval);
  for (const auto& [name, listed] : profiles)
    done.profiles.push_back(restore_profile(from, name, listed, dry_run, buffer, quiet));
  leave_on_desktop(from, profiles, dry_run, buffer, quiet, done);
  return done;
}

std::string left_bookmarks_note(const std::vector<RestoredBookmarks>& left) {
  std::string note = "这些是重装前备份的浏览器书签，没能放回浏览器里，先放在这里。\r\n\r\n";
  for (const RestoredBookmarks& profile : left) {
    std::string browser = profile.profile.substr(0, profile.profile.find('-'));
    bool firefox = browser == "firefox";
    note += one_line(profile.profile) + "：" +
            (firefox ? "Firefox 的书签库 places.sqlite（图标在 favicons.sqlite）"
                     : "Chrome / Edge 的书签文件 Bookmarks") +
            "。这台电脑上还没有这个浏览器的这个配置。\r\n";
  }
  note +=
      "\r\n放回去的办法：装好并打开一次这个浏览器，关掉它，再在「Tarvik一键重装」里点「恢复备份」；"
      "书签会放回它的配置，原来的文件改名为 .tarvik-old 留在旁边。\r\n";
  return note;
}
