#include "agent/paths.hpp"

#include <system_error>

#include "common/path_text.hpp"
#include "platform/platform.hpp"

namespace paths {
namespace {

namespace fs = std::filesystem;

Result<void> make_directories(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return fail(error.message());  // the caller names what it made
  return {};
}

}  // namespace

fs::path data_dir() { return platform::user_data_home().value_or(".") / "corvane"; }

fs::path kit_root() {
  if (auto program_data = platform::env("PROGRAMDATA"))
    return utf8_path(*program_data) / utf8_path(kKitFolder);
  return data_dir() / utf8_path(kKitFolder);
}

std::string kit_path_on_volume(std::string_view folder, std::string_view name) {
  std::string path = std::string(kKitFolder) + "/" + std::string(folder);
  if (!name.empty()) path += "/" + std::string(name);
  return path;
}

fs::path job_state_path() { return data_dir() / "job_state.json"; }
fs::path config_path() { return data_dir() / "config.json"; }
fs::path log_path() { return data_dir() / "logs" / "agent.log"; }
fs::path images_dir() { return data_dir() / "images"; }

fs::path pe_dir() { return kit_root() / utf8_path(kKitPe); }
fs::path job_dir() { return kit_root() / utf8_path(kKitJob); }
fs::path kit_images_dir() { return kit_root() / utf8_path(kKitImages); }
fs::path kit_logs_dir() { return kit_root() / utf8_path(kKitLogs); }
fs::path pe_download_path() { return kit_root() / "pe-download.zip"; }

Result<fs::path> ensure_data_dir() {
  fs::path dir = data_dir();
  if (auto created = make_directories(dir); !created) {
    return with_context(std::move(created), "create data dir " + path_text(dir));
  }
  for (const char* sub : {"logs", "images"}) {
    if (auto created = make_directories(dir / sub); !created)
      return with_context(std::move(created), "create " + path_text(dir / sub));
  }
  return dir;
}

Result<void> ensure_kit_dirs() {
  fs::path root = kit_root();
  if (fs::path parent = root.parent_path(); !parent.empty()) {
    if (auto created = make_directories(parent); !created)
      return with_context(std::move(created), "create " + path_text(parent));
  }
  // Machine-wide: a link planted at any of these is replaced by a directory, never followed.
  for (const fs::path& dir : {root, pe_dir(), kit_images_dir(), job_dir(), kit_logs_dir()}) {
    if (auto created = platform::make_real_directory(dir); !created) {
      return created;
    }
  }
  return {};
}

}  // namespace paths
