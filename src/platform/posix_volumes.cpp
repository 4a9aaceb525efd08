// Volumes and the user's folders on Linux: the mounted block devices, the disk under each, and
// the XDG user directories.

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/path_text.hpp"
#include "platform/platform.hpp"
#include "platform/posix_detail.hpp"
#include "platform/subject.hpp"
#include "platform/volumes_detail.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// /proc/self/mountinfo's mount points, with their devices, in mount order.
std::vector<std::pair<fs::path, dev_t>> mounts() {
  std::vector<std::pair<fs::path, dev_t>> found;
  std::ifstream info("/proc/self/mountinfo");
  for (std::string line; std::getline(info, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point;
    fields >> id >> parent >> numbers >> root >> point;
    std::size_t colon = numbers.find(':');
    if (colon == std::string::npos) continue;
    // Mount points escape blanks and backslashes in octal.
    std::string unescaped;
    for (std::size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        unescaped += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        unescaped += point[i];
      }
    }
    found.emplace_back(unescaped, makedev(std::stoul(numbers.substr(0, colon)),
                                          std::stoul(numbers.substr(colon + 1))));
  }
  return found;
}

}  // namespace

namespace detail {

Result<Volume> volume_at(const fs::path& root) {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0)
    return fail(detail::about("look at the volume", root, Error(std::strerror(errno))));
  return Volume{root, path_text(root), detail::disk_of(info.st_dev), free_space(root).value_or(0)};
}

Result<std::vector<Volume>> real_volumes() {
  std::vector<Volume> found;
  std::vector<dev_t> seen;
  for (const auto& [point, device] : mounts()) {
    // Only file systems on a disk, each once (a bind mount shows the same device again), and
    // only where this user may write.
    if (major(device) == 0 || std::find(seen.begin(), seen.end(), device) != seen.end()) continue;
    if (::access(point.c_str(), W_OK) != 0) continue;
    seen.push_back(device);
    if (auto volume = volume_at(point)) found.push_back(std::move(*volume));
  }
  return found;
}

Result<Volume> real_volume_of(const fs::path& path) {
  struct stat wanted {};
  if (::stat(path.c_str(), &wanted) != 0)
    return fail(detail::about("find the volume of", path, Error(std::strerror(errno))));
  // The deepest mount point on the same device that holds the path.
  fs::path best;
  for (const auto& [point, device] : mounts()) {
    if (device != wanted.st_dev) continue;
    std::string text = point.string();
    if (path.string().starts_with(text) && text.size() > best.string().size()) best = point;
  }
  if (best.empty()) best = "/";
  return volume_at(best);
}

}  // namespace detail

Result<Volume> system_volume() { return detail::real_volume_of("/"); }

std::optional<std::string> erased_disk() {
  struct stat info {};
  if (::stat("/", &info) != 0) return std::nullopt;
  return detail::disk_of(info.st_dev);
}

std::optional<fs::path> known_folder(KnownFolder folder) {
  auto home = env("HOME");
  if (!home || home->empty()) return std::nullopt;
  fs::path home_dir = utf8_path(*home);
  // XDG's user-dirs.dirs names them ("$HOME/Schreibtisch"); a missing entry keeps the default.
  const char* key = folder == KnownFolder::Desktop     ? "XDG_DESKTOP_DIR"
                    : folder == KnownFolder::Documents ? "XDG_DOCUMENTS_DIR"
                    : folder == KnownFolder::Downloads ? "XDG_DOWNLOAD_DIR"
                                                       : nullptr;
  const char* fallback = folder == KnownFolder::Desktop     ? "Desktop"
                         : folder == KnownFolder::Documents ? "Documents"
                         : folder == KnownFolder::Downloads ? "Downloads"
                                                            : "Favorites";
  if (key != nullptr) {
    auto config = env("XDG_CONFIG_HOME");
    fs::path dirs = (config && !config->empty() && config->front() == '/' ? utf8_path(*config)
                                                                          : home_dir / ".config") /
                    "user-dirs.dirs";
    std::ifstream file(dirs);
    for (std::string line; std::getline(file, line);) {
      if (!line.starts_with(std::string(key) + "=\"") || !line.ends_with('"')) continue;
      std::string value = line.substr(std::string(key).size() + 2);
      value.pop_back();
      if (value.starts_with("$HOME/")) return home_dir / utf8_path(value.substr(6));
      if (value.starts_with("/")) return utf8_path(value);
    }
  }
  return home_dir / fallback;
}

std::vector<BrowserProfiles> browser_profile_folders() {
  auto home = env("HOME");
  if (!home || home->empty()) return {};
  fs::path home_dir = utf8_path(*home);
  auto config = env("XDG_CONFIG_HOME");
  fs::path config_dir = config && !config->empty() && config->front() == '/' ? utf8_path(*config)
                                                                             : home_dir / ".config";
  return {{"edge", config_dir / "microsoft-edge", BrowserKind::Chromium},
          {"chrome", config_dir / "google-chrome", BrowserKind::Chromium},
          {"chromium", config_dir / "chromium", BrowserKind::Chromium},
          {"firefox", home_dir / ".mozilla" / "firefox", BrowserKind::Firefox}};
}

// Both browsers keep a link while they run ("SingletonLock" to "host-pid", "lock" to
// "address:+pid"); one left behind by a crash reads as running, which asks only for a restart.
bool browser_running(const BrowserProfiles& browser, const fs::path& profile) {
  fs::path lock =
      browser.kind == BrowserKind::Chromium ? browser.folder / "SingletonLock" : profile / "lock";
  std::error_code error;
  return fs::is_symlink(fs::symlink_status(lock, error));
}

Result<std::uint64_t> free_space(const fs::path& dir) {
  struct statvfs info {};
  if (::statvfs(dir.c_str(), &info) != 0)
    return fail(detail::about("find the free space of", dir, Error(std::strerror(errno))));
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace platform
