#include "agent/backup/backup.hpp"

#include <chrono>

#include "agent/backup/destination.hpp"
#include "agent/paths.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/progress_line.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;

// Folders nest at most this deep: deeper ones are skipped and listed.
constexpr std::size_t kDeepest = 256;
// Reads and writes in pieces this large: small files in one, large ones at disk speed.
constexpr std::size_t kPiece = 4 << 20;

struct PlannedFile {
  fs::path source;
  std::string relative;  // "desktop/a/b.txt", '/' between the parts
  std::uint64_t size = 0;
  std::int64_t modified = 0;
};

struct Skipped {
  std::string relative;
  std::string reason;
};

struct Plan {
  std::vector<std::string> directories;  // relative, parents first
  std::vector<PlannedFile> files;
  std::vector<Skipped> skipped;
  std::uint64_t bytes = 0;
};

struct CopiedFile {
  std::string relative;
  std::uint64_t size = 0;
  std::string sha256;
};

std::optional<platform::KnownFolder> folder_of(BackupItem item) {
  switch (item) {
    case BackupItem::Desktop: return platform::KnownFolder::Desktop;
    case BackupItem::Documents: return platform::KnownFolder::Documents;
    case BackupItem::Downloads: return platform::KnownFolder::Downloads;
    case BackupItem::Favorites: return platform::KnownFolder::Favorites;
    case BackupItem::Drivers: break;
  }
  return std::nullopt;
}

// The files of one item's folder, walked without following links.
void plan_item(BackupItem item, Plan& plan) {
  std::string top(backup_item_name(item));
  auto root = platform::known_folder(*folder_of(item));
  std::error_code error;
  if (!root || !fs::is_directory(platform::long_path(*root), error)) {
    plan.skipped.push_back({top, "this user has no such folder"});
    return;
  }
  struct Pending {
    fs::path dir;
    std::string relative;
    std::size_t depth;
  };
  std::vector<Pending> pending{{*root, top, 0}};
  while (!pending.empty()) {
    Pending at = std::move(pending.back());
    pending.pop_back();
    auto entries = platform::list_directory(at.dir);
    if (!entries) {
      plan.skipped.push_back({at.relative, entries.error().render()});
      continue;
    }
    plan.directories.push_back(at.relative);
    for (auto& entry : *entries) {
      std::string relative = at.relative + "/" + entry.text;
      if (entry.text.empty()) {
        plan.skipped.push_back({at.relative + "/" + lossy_utf8(path_text(entry.name)), "its name is not valid text"});
      } else if (entry.kind == platform::EntryKind::Link) {
        plan.skipped.push_back({relative, "a link, not followed"});
      } else if (entry.kind == platform::EntryKind::Other) {
        plan.skipped.push_back({relative, "not a regular file"});
      } else if (entry.kind == platform::EntryKind::Directory) {
        if (at.depth + 1 >= kDeepest) {
          plan.skipped.push_back({relative, "nested too deep"});
        } else {
          pending.push_back({at.dir / entry.name, relative, at.depth + 1});
        }
      } else {
        plan.bytes += entry.size;
        plan.files.push_back({at.dir / entry.name, relative, entry.size, entry.modified});
      }
    }
  }
}

fs::path under(const fs::path& folder, const std::string& relative) {
  fs::path path = folder;
  for (std::size_t start = 0; start <= relative.size();) {
    std::size_t end = std::min(relative.find('/', start), relative.size());
    path /= utf8_path(std::string_view(relative).substr(start, end - start));
    start = end + 1;
  }
  return path;
}

// A new folder for this backup under `base`/TarvikBackup, never one that was there.
Result<fs::path> make_backup_folder(const fs::path& base) {
  fs::path parent = base / "TarvikBackup";
  if (auto made = platform::make_real_directory(platform::long_path(parent)); !made)
    return with_context(std::move(made), "create " + path_text(parent));
  std::string name = format_compact_utc(std::chrono::system_clock::now());
  for (int attempt = 1; attempt <= 100; ++attempt) {
    fs::path folder = parent / (attempt == 1 ? name : name + "-" + std::to_string(attempt));
    if (platform::make_new_directory(folder)) return folder;
  }
  return fail("create a new folder in " + path_text(parent) + ": every name is taken");
}

// Copies one file, hashing what it reads; a source that cannot be read gives nullopt and why.
Result<std::optional<CopiedFile>> copy_one(const PlannedFile& planned, const fs::path& target,
                                           std::string& buffer, ProgressLine& progress,
                                           platform::DurableWrites& durable, std::string& why) {
  auto source = platform::File::open_regular(planned.source);
  if (!source) {
    why = source.error().render();
    return std::optional<CopiedFile>();
  }
  auto copy = platform::File::create_new(target);
  if (!copy) return with_context(std::move(copy), "create " + path_text(target));
  Sha256 hash;
  std::uint64_t size = 0;
  for (;;) {
    auto got = source->read(buffer.data(), buffer.size());
    if (!got) {  // in use by another program, say: what was copied goes
      why = got.error().render();
      (void)copy->close();
      std::error_code ignored;
      fs::remove(platform::long_path(target), ignored);
      return std::optional<CopiedFile>();
    }
    if (*got == 0) break;
    hash.update(buffer.data(), *got);
    if (auto written = copy->write_all(std::string_view(buffer.data(), *got)); !written)
      return with_context(std::move(written), "write " + path_text(target));
    size += *got;
    progress.advance(*got);
  }
  auto digest = hash.finish();
  if (auto timed = copy->set_modified(planned.modified); !timed)
    return with_context(std::move(timed), "set the time of " + path_text(target));
  if (auto durable_now = durable.file_written(*copy); !durable_now)
    return with_context(std::move(durable_now), "write " + path_text(target));
  if (auto closed = copy->close(); !closed)
    return with_context(std::move(closed), "write " + path_text(target));
  return std::optional<CopiedFile>(CopiedFile{planned.relative, size, to_hex(digest.data(), digest.size())});
}

// SHA-256 and size of a file as it is now.
Result<std::pair<std::string, std::uint64_t>> hash_of(const fs::path& path, std::string& buffer) {
  auto file = platform::File::open_regular(path);
  if (!file) return pass_on(file);
  Sha256 hash;
  std::uint64_t size = 0;
  for (;;) {
    auto got = file->read(buffer.data(), buffer.size());
    if (!got) return pass_on(got);
    if (*got == 0) break;
    hash.update(buffer.data(), *got);
    size += *got;
  }
  auto digest = hash.finish();
  return std::pair{to_hex(digest.data(), digest.size()), size};
}

// The drivers, exported by the system's own tool into `folder`/drivers.
Result<void> export_drivers(const fs::path& folder) {
  fs::path drivers = folder / "drivers";
  if (auto made = platform::make_new_directory(drivers); !made)
    return with_context(std::move(made), "create " + path_text(drivers));
  platform::CaptureOptions options;
  options.no_window = true;
  options.time_limit = std::chrono::minutes(30);
  options.output_limit = 1 << 20;
  auto ran = platform::run_captured("pnputil", {"/export-driver", "*", path_text(drivers)}, options);
  if (!ran) return with_context(std::move(ran), "export drivers: run pnputil");
  if (ran->timed_out) return fail("export drivers: pnputil ran longer than 30 minutes");
  if (ran->exit_code != 0) {
    return fail("export drivers: pnputil ended with " + std::to_string(ran->exit_code) + ": " +
                one_line(lossy_utf8(ran->err.empty() ? ran->out : ran->err)).substr(0, 300));
  }
  return {};
}

// Adds what the driver export wrote to the files of the backup, hashed as they lie.
Result<void> add_exported(const fs::path& folder, std::vector<CopiedFile>& copied,
                          std::string& buffer) {
  std::vector<std::pair<fs::path, std::string>> pending{{folder / "drivers", "drivers"}};
  while (!pending.empty()) {
    auto [dir, relative] = std::move(pending.back());
    pending.pop_back();
    auto entries = platform::list_directory(dir);
    if (!entries) return with_context(std::move(entries), "read " + path_text(dir));
    for (const auto& entry : *entries) {
      std::string inner = relative + "/" + (entry.text.empty() ? lossy_utf8(path_text(entry.name)) : entry.text);
      if (entry.kind == platform::EntryKind::Directory) {
        pending.emplace_back(dir / entry.name, inner);
      } else if (entry.kind == platform::EntryKind::File) {
        auto hashed = hash_of(dir / entry.name, buffer);
        if (!hashed) return with_context(std::move(hashed), "read " + path_text(dir / entry.name));
        copied.push_back({inner, hashed->second, hashed->first});
      }
    }
  }
  return {};
}

}  // namespace

Result<BackupResult> back_up(const BackupRequest& request) {
  Plan plan;
  bool drivers = false;
  for (BackupItem item : request.items) {
    if (item == BackupItem::Drivers) {
      drivers = true;
    } else {
      plan_item(item, plan);
    }
  }

  BackupMachine machine;
  auto volumes = platform::volumes();
  if (!volumes) return with_context(std::move(volumes), "list the volumes");
  machine.volumes = std::move(*volumes);
  auto system = platform::system_volume();
  if (!system) return with_context(std::move(system), "find the system volume");
  machine.system = std::move(*system);
  fs::path kit = paths::kit_root();
  fs::path kit_existing = kit;
  std::error_code error;
  while (!kit_existing.empty() && !fs::exists(kit_existing, error) && kit_existing.has_parent_path() &&
         kit_existing.parent_path() != kit_existing) {
    kit_existing = kit_existing.parent_path();
  }
  auto kit_volume = platform::volume_of(kit_existing);
  if (!kit_volume) return with_context(std::move(kit_volume), "find the volume of " + path_text(kit));
  machine.kit = std::move(*kit_volume);
  machine.erased_disk = platform::erased_disk();

  std::optional<platform::Volume> named;
  if (request.to) {
    fs::path existing = *request.to;
    while (!fs::exists(existing, error) && existing.has_parent_path() && existing.parent_path() != existing)
      existing = existing.parent_path();
    auto volume = platform::volume_of(existing);
    if (!volume) return with_context(std::move(volume), "find the volume of " + path_text(*request.to));
    named = std::move(*volume);
  }
  auto volume = choose_backup_volume(machine, named, needed_space(plan.bytes));
  if (!volume && request.to) return with_context(std::move(volume), "cannot back up to " + path_text(*request.to));
  if (!volume) return pass_on(volume);
  fs::path base = request.to ? *request.to : volume->root;
  if (request.to) {
    fs::create_directories(platform::long_path(base), error);
    if (error) return fail(Error(error.message()).context("create " + path_text(base)));
  }
  auto folder = make_backup_folder(base);
  if (!folder) return pass_on(folder);
  BackupResult result;
  result.folder = *folder;

  platform::DurableWrites durable(*folder);
  std::string buffer(kPiece, '\0');
  std::vector<CopiedFile> copied;
  if (drivers) {
    if (auto exported = export_drivers(*folder); !exported) return pass_on(exported);
    if (auto added = add_exported(*folder, copied, buffer); !added) return pass_on(added);
  }
  for (const std::string& dir : plan.directories) {
    fs::path path = under(*folder, dir);
    if (auto made = platform::make_new_directory(platform::long_path(path)); !made)
      return with_context(std::move(made), "create " + path_text(path));
  }
  {
    ProgressLine progress("backing up");
    progress.set_total(plan.bytes);
    progress.set_files_total(plan.files.size());
    for (const PlannedFile& planned : plan.files) {
      std::string why;
      auto one = copy_one(planned, platform::long_path(under(*folder, planned.relative)), buffer,
                          progress, durable, why);
      if (!one) {
        progress.finish();
        return pass_on(one);
      }
      if (*one) {
        copied.push_back(std::move(**one));
      } else {
        plan.skipped.push_back({planned.relative, why});
      }
      progress.advance_files(1);
    }
  }

  // The manifest last: a folder with one is complete.
  OrderedJson manifest = OrderedJson::object();
  manifest["created_at"] = now_rfc3339();
  manifest["items"] = OrderedJson::array();
  for (BackupItem item : request.items) manifest["items"].push_back(std::string(backup_item_name(item)));
  manifest["files"] = OrderedJson::array();
  for (const CopiedFile& file : copied) {
    manifest["files"].push_back(OrderedJson{{"path", file.relative}, {"size", file.size}, {"sha256", file.sha256}});
    result.bytes += file.size;
  }
  manifest["skipped"] = OrderedJson::array();
  for (const Skipped& skipped : plan.skipped)
    manifest["skipped"].push_back(OrderedJson{{"path", skipped.relative}, {"reason", skipped.reason}});
  fs::path manifest_path = *folder / kBackupManifest;
  if (auto written = platform::write_file_atomic(manifest_path, to_pretty_json(manifest)); !written)
    return with_context(std::move(written), "write " + path_text(manifest_path));

  // Every file read back from where it now is, against the manifest.
  {
    ProgressLine progress("verifying backup");
    progress.set_total(result.bytes);
    progress.set_files_total(copied.size());
    for (const CopiedFile& file : copied) {
      fs::path path = platform::long_path(under(*folder, file.relative));
      auto hashed = hash_of(path, buffer);
      if (!hashed) return with_context(std::move(hashed), "verify " + path_text(path));
      if (hashed->first != file.sha256 || hashed->second != file.size)
        return fail("verify " + path_text(path) + ": it differs from what was copied");
      progress.advance(file.size);
      progress.advance_files(1);
    }
  }
  if (auto done = durable.finish(); !done) return with_context(std::move(done), "flush " + path_text(*folder));
  result.files = copied.size();
  result.skipped = plan.skipped.size();
  return result;
}
