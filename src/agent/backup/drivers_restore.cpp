/*
 * Takes the .inf files listed under "drivers/" in the manifest, checks the bytes of each one's
 * folder, and then hands the .inf to pnputil. add_drivers sorts the package files by path once, so
 * that package_intact can find a folder's files by binary search, and one read buffer serves all
 * the checks. A package that fails its check or its pnputil run becomes a Failed entry and the
 * loop goes on, so one bad driver does not hold back the rest.
 */
#include "agent/backup/drivers_restore.hpp"

#include <algorithm>
#include <chrono>

#include "agent/progress_line.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPiece = 1 << 20;
constexpr int kRestartNeeded = 3010;  // ERROR_SUCCESS_REBOOT_REQUIRED
constexpr int kNoMoreItems = 259;     // ERROR_NO_MORE_ITEMS

// The ending is compared in lower case, ASCII letters only and free of the locale, so "OEM1.INF"
// counts as well.
bool is_inf(std::string_view path) {
  if (path.size() < 4) return false;
  std::string tail(path.substr(path.size() - 4));
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".inf";
}

// Every file of the package (the .inf's folder and beneath) holds the manifest's bytes;
// `files` is sorted by path, so the package's lie together.
bool package_intact(const fs::path& from, const std::string& folder,
                    const std::vector<const ManifestFile*>& files, std::string& buffer) {
  // `folder` ends in '/', so it sorts before the paths inside it and the search lands on the
  // package's first file. With "drivers/a/", "drivers/a/x.sys" belongs to the package and
  // "drivers/ab/x.sys" does not.
  auto at = std::lower_bound(
      files.begin(), files.end(), folder,
      [](const ManifestFile* file, const std::string& key) { return file->path < key; });
  for (; at != files.end() && (*at)->path.starts_with(folder); ++at) {
    const ManifestFile& file = **at;
    // The path is judged before it is joined to `from`, so one with ".." is never opened; a file
    // without a checksum cannot be verified and fails its whole package.
    if (!safe_relative(file.path) || file.sha256.empty()) return false;
    if (!holds(from / utf8_path(file.path), file, buffer)) return false;
  }
  return true;
}

RestoredDriver add_one(const fs::path& from, const ManifestFile& inf) {
  platform::CaptureOptions options;
  options.no_window = true;
  options.time_limit = std::chrono::minutes(5);
  options.output_limit = 1 << 20;
  // Manifest paths use '/'; pnputil gets the path with the platform's own separators.
  fs::path file = (from / utf8_path(inf.path)).make_preferred();
  auto ran =
      platform::run_captured("pnputil", {"/add-driver", path_text(file), "/install"}, options);
  if (!ran) return {inf.path, DriverResult::Failed, std::nullopt, one_line(ran.error().render())};
  // Looked at before the exit code, so a run cut short is reported without a code instead of being
  // read through driver_result_of.
  if (ran->timed_out)
    return {inf.path, DriverResult::Failed, std::nullopt, "pnputil ran longer than 5 minutes"};
  DriverResult result = driver_result_of(ran->exit_code);
  return {inf.path, result, ran->exit_code,
          result == DriverResult::Failed
              ? "pnputil failed with exit code " + std::to_string(ran->exit_code)
              : ""};
}

}  // namespace

DriverResult driver_result_of(int exit_code) {
  switch (exit_code) {
    case 0:
      return DriverResult::Added;
    case kRestartNeeded:
      return DriverResult::AddedRestartNeeded;
    case kNoMoreItems:
      return DriverResult::AlreadyPresent;
    default:
      return DriverResult::Failed;
  }
}

std::vector<RestoredDriver> add_drivers(const fs::path& from,
                                        const std::vector<ManifestFile>& files, bool dry_run) {
  // Both lists point into `files`, which must stay unchanged during the call.
  std::vector<const ManifestFile*> infs, package_files;
  for (const ManifestFile& file : files) {
    if (!file.path.starts_with("drivers/")) continue;
    package_files.push_back(&file);
    // The cap counts packages, not their files, so a package within it is still checked in full.
    if (is_inf(file.path) && infs.size() < kMostDriverPackages) infs.push_back(&file);
  }
  std::sort(package_files.begin(), package_files.end(),
            [](const ManifestFile* a, const ManifestFile* b) { return a->path < b->path; });
  std::sort(infs.begin(), infs.end(),
            [](const ManifestFile* a, const ManifestFile* b) { return a->path < b->path; });
  std::vector<RestoredDriver> done;
  if (infs.empty()) return done;
  std::string buffer(kPiece, '\0');
  ProgressLine progress(ProgressStep::AddingDrivers);
  progress.set_files_total(infs.size());
  for (const ManifestFile* inf : infs) {
    // "drivers/net/a.inf" gives "drivers/net/". The prefix tested above ensures there is a slash
    // to find.
    std::string folder = inf->path.substr(0, inf->path.rfind('/') + 1);
    if (!package_intact(from, folder, package_files, buffer)) {
      done.push_back({inf->path, DriverResult::Failed, std::nullopt,
                      "its files are not what the manifest says"});
    } else if (dry_run) {
      // A dry run has still read and checked the package's files by now; just pnputil is left out,
      // hence no exit code.
      done.push_back({inf->path, DriverResult::Added, std::nullopt, ""});
    } else {
      done.push_back(add_one(from, *inf));
    }
    progress.advance_files(1);
  }
  progress.finish();
  return done;
}
