#include "agent/backup/backup.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>

#include "agent/backup/destination.hpp"
#include "agent/paths.hpp"
#include "agent/progress_line.hpp"
#include "agent/snapshot.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;

// Folders nest at most this deep: deeper ones are skipped and listed.
constexpr std::size_t kDeepest = 256;
// Reads and writes in pieces this large: small files in one, large ones at disk speed.
constexpr std::size_t kPiece = 4 << 20;
constexpr std::size_t kNoParent = SIZE_MAX;

// A folder to back up: an item's own (no parent; found at `source`), or one beneath another,
// by its name there. One with a `source` of its own is opened there, wherever its parent is (a
// browser's profile in the backup's folder of bookmarks); a top folder without one holds only
// such folders.
struct PlannedDir {
  std::size_t parent = kNoParent;
  fs::path name;         // in its parent; an item's name in the backup
  fs::path source;       // where it really is, when not found in its parent's
  std::string relative;  // "desktop/a", '/' between the parts
};

// The folder the browsers' bookmarks go to in a backup, beside the favourites.
const std::string kBookmarks(kBookmarksFolder);

struct PlannedFile {
  std::size_t dir = 0;  // its folder among the planned ones
  fs::path name;
  std::string relative;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
};

struct Plan {
  std::vector<PlannedDir> dirs;    // each after its parent
  std::vector<PlannedFile> files;  // in the order of their folders
  std::vector<BackupSkip> skipped;
  std::uint64_t bytes = 0;
};

struct CopiedFile {
  std::size_t dir = 0;
  fs::path name;
  std::string relative;
  std::uint64_t size = 0;
  std::string sha256;
};

std::string name_text(const platform::DirectoryEntry& entry) {
  return entry.text.empty() ? lossy_utf8(path_text(entry.name)) : entry.text;
}

void plan_below(const platform::Directory& dir, std::size_t index, std::size_t depth, Plan& plan);

// The entries of `dir` (planned as `index`) that `wanted` names: its files, then the folders
// with what they hold (the copy takes a folder's files before the folders beneath it, as
// plan_below lists them).
void plan_named(const platform::Directory& dir, std::size_t index,
                std::span<const std::string_view> wanted, Plan& plan) {
  auto entries = dir.list();
  if (!entries) {
    plan.skipped.push_back({plan.dirs[index].relative, entries.error().render()});
    return;
  }
  std::stable_partition(entries->begin(), entries->end(), [](const platform::DirectoryEntry& e) {
    return e.kind != platform::EntryKind::Directory;
  });
  for (const auto& entry : *entries) {
    if (std::find(wanted.begin(), wanted.end(), entry.text) == wanted.end()) continue;
    std::string relative = plan.dirs[index].relative + "/" + entry.text;
    if (entry.kind == platform::EntryKind::File) {
      plan.bytes += entry.size;
      plan.files.push_back({index, entry.name, relative, entry.size, entry.modified});
    } else if (entry.kind == platform::EntryKind::Directory) {
      auto child = dir.open_directory(entry.name);
      if (!child) {
        plan.skipped.push_back({relative, child.error().render()});
        continue;
      }
      plan.dirs.push_back({index, entry.name, {}, relative});
      plan_below(*child, plan.dirs.size() - 1, 1, plan);
    } else {
      plan.skipped.push_back(
          {relative, "a link or not a regular file, not followed", SkipCause::Link});
    }
  }
}

// Lists `dir` (planned as `index`) and what lies beneath it, each level opened from the one
// above: its files first, then its folders, each followed by what it holds.
void plan_below(const platform::Directory& dir, std::size_t index, std::size_t depth, Plan& plan) {
  auto entries = dir.list();
  if (!entries) {
    plan.skipped.push_back({plan.dirs[index].relative, entries.error().render()});
    return;
  }
  std::string at = plan.dirs[index].relative;
  std::vector<const platform::DirectoryEntry*> folders;
  for (const auto& entry : *entries) {
    std::string relative = at + "/" + name_text(entry);
    if (entry.text.empty()) {
      plan.skipped.push_back({relative, "its name is not valid text", SkipCause::BadName});
    } else if (entry.kind == platform::EntryKind::Link) {
      plan.skipped.push_back({relative, "a link, not followed", SkipCause::Link});
    } else if (entry.kind == platform::EntryKind::Other) {
      plan.skipped.push_back({relative, "not a regular file", SkipCause::NotRegular});
    } else if (entry.kind == platform::EntryKind::Directory) {
      folders.push_back(&entry);
    } else {
      plan.bytes += entry.size;
      plan.files.push_back({index, entry.name, relative, entry.size, entry.modified});
    }
  }
  for (const platform::DirectoryEntry* entry : folders) {
    std::string relative = at + "/" + entry->text;
    if (depth + 1 >= kDeepest) {
      plan.skipped.push_back({relative, "nested too deep", SkipCause::TooDeep});
      continue;
    }
    auto child = dir.open_directory(entry->name);
    if (!child) {
      plan.skipped.push_back({relative, child.error().render()});
      continue;
    }
    plan.dirs.push_back({index, entry->name, {}, relative});
    plan_below(*child, plan.dirs.size() - 1, depth + 1, plan);
  }
}

// The disk that holds `path`, when the system can tell.
std::optional<std::string> disk_of(const fs::path& path) {
  auto volume = platform::volume_of(path);
  return volume ? volume->disk : std::nullopt;
}

// One item's folder, followed to where it really is (a link, a redirection): saved when that
// is on the erased disk or no one can tell, else left where it is and said so.
void plan_item(BackupItem item, const std::optional<std::string>& erased_disk, Plan& plan) {
  std::string top(backup_item_name(item));
  auto chosen = platform::known_folder(*folder_of(item));
  std::error_code error;
  fs::path real = chosen ? fs::canonical(*chosen, error) : fs::path();
  if (!chosen || error || !fs::is_directory(real, error)) {
    // Nothing is there to lose.
    plan.skipped.push_back({top, "this user has no such folder", SkipCause::NoSuchFolder, false});
    return;
  }
  if (auto disk = disk_of(real); disk && erased_disk && *disk != *erased_disk) {
    plan.skipped.push_back(
        {top, "it is on disk " + *disk + ", which the install leaves alone: kept where it is",
         SkipCause::KeptInPlace, false});
    return;
  }
  auto dir = platform::Directory::open(real);
  if (!dir) {
    plan.skipped.push_back({top, dir.error().render()});
    return;
  }
  plan.dirs.push_back({kNoParent, utf8_path(top), real, top});
  plan_below(*dir, plan.dirs.size() - 1, 0, plan);
}

// The bookmarks of the common browsers' profiles, with the favourites: "Bookmarks" of each
// Chromium profile (Edge, Chrome), "places.sqlite" and its backups of each Firefox one, each
// profile in a folder of its own ("chrome-Default"). Nothing else of a profile (its caches are
// gigabytes). A browser that is not there is no loss.
void plan_bookmarks(Plan& plan) {
  constexpr std::array<std::string_view, 2> kChromium = {"Bookmarks", "Bookmarks.bak"};
  constexpr std::array<std::string_view, 3> kFirefox = {"places.sqlite", "favicons.sqlite",
                                                        "bookmarkbackups"};
  std::optional<std::size_t> top;
  for (const platform::BrowserProfiles& browser : platform::browser_profile_folders()) {
    std::error_code error;
    if (!fs::is_directory(browser.folder, error)) continue;
    auto profiles = platform::list_directory(browser.folder);
    if (!profiles) {
      plan.skipped.push_back({kBookmarks + "/" + browser.browser, profiles.error().render()});
      continue;
    }
    std::span<const std::string_view> wanted = browser.kind == platform::BrowserKind::Chromium
                                                   ? std::span<const std::string_view>(kChromium)
                                                   : std::span<const std::string_view>(kFirefox);
    for (const auto& profile : *profiles) {
      if (profile.kind != platform::EntryKind::Directory || profile.text.empty()) continue;
      fs::path folder = browser.folder / profile.name;
      if (!fs::exists(folder / std::string(wanted.front()), error)) continue;  // no profile
      auto dir = platform::Directory::open(folder);
      std::string name = browser.browser + "-" + profile.text;
      std::string relative = kBookmarks + "/" + name;
      if (!dir) {
        plan.skipped.push_back({relative, dir.error().render()});
        continue;
      }
      if (!top) {
        plan.dirs.push_back({kNoParent, utf8_path(kBookmarks), {}, kBookmarks});
        top = plan.dirs.size() - 1;
      }
      plan.dirs.push_back({*top, utf8_path(name), folder, relative});
      plan_named(*dir, plan.dirs.size() - 1, wanted, plan);
    }
  }
}

// What an earlier backup that was stopped left under `parent`: each folder that still holds
// the unfinished mark, and that no backup is writing now (its lock can be had), goes whole; one
// whose manifest was written loses only the mark. What cannot be removed stays, and the next
// run tries again.
bool holds_file(const fs::path& folder, std::string_view name) {
  auto entries = platform::list_directory(platform::long_path(folder));
  if (!entries) return false;
  return std::any_of(entries->begin(), entries->end(), [&](const platform::DirectoryEntry& entry) {
    return entry.kind == platform::EntryKind::File && entry.text == name;
  });
}

void clear_unfinished_backups(const fs::path& parent) {
  auto entries = platform::list_directory(platform::long_path(parent));
  auto dir = platform::Directory::open(platform::long_path(parent));
  if (!entries || !dir) return;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (entry.kind != platform::EntryKind::Directory) continue;
    fs::path folder = parent / entry.name;
    if (!holds_file(folder, kUnfinishedMark)) continue;
    auto lock = platform::File::try_lock(platform::long_path(folder / kBackupRunningLock));
    if (!lock || !*lock) continue;  // a backup running now, or a lock not ours
    lock->reset();
    if (holds_file(folder, kBackupManifest)) {
      std::error_code ignored;
      fs::remove(platform::long_path(folder / kUnfinishedMark), ignored);
    } else {
      (void)platform::remove_tree(*dir, entry.name);
    }
  }
}

// A new folder for this backup under `base`/TarvikBackup, never one that was there.
Result<fs::path> make_backup_folder(const fs::path& base) {
  fs::path parent = base / kBackupsFolder;
  if (auto made = platform::make_real_directory(platform::long_path(parent)); !made)
    return pass_on(made);
  clear_unfinished_backups(parent);
  std::string name = format_compact_utc(std::chrono::system_clock::now());
  for (int attempt = 1; attempt <= 100; ++attempt) {
    fs::path folder = parent / (attempt == 1 ? name : name + "-" + std::to_string(attempt));
    if (platform::make_new_directory(folder)) return folder;
  }
  return fail("create a new folder in " + path_text(parent) + ": every name is taken");
}

// The folders of the walk that are open now: each planned one's source and copy, its
// ancestors beneath it. At most as many as folders nest.
struct OpenDir {
  std::size_t index;
  std::optional<platform::Directory> source;  // none on a read-back
  platform::Directory copy;
};

// Opens the planned folder `index` on top of `open`, its parent already there (or none for an
// item's). `source` says whether the user's folder is opened too, or only the copy.
Result<void> enter(const Plan& plan, std::size_t index, const platform::Directory& backup,
                   std::vector<OpenDir>& open, bool make, bool source) {
  const PlannedDir& dir = plan.dirs[index];
  while (!open.empty() && open.back().index != dir.parent) open.pop_back();
  const platform::Directory& copy_parent = open.empty() ? backup : open.back().copy;
  std::optional<platform::Directory> from;
  // A top folder without a source of its own holds only folders that have one.
  bool holds_only_others = dir.parent == kNoParent && dir.source.empty();
  if (source && !holds_only_others) {
    auto opened = !dir.source.empty() ? platform::Directory::open(dir.source)
                                      : open.back().source->open_directory(dir.name);
    if (!opened) return pass_on(opened);
    from = std::move(*opened);
  }
  auto copy = make ? copy_parent.make_directory(dir.name) : copy_parent.open_directory(dir.name);
  if (!copy) return with_context(std::move(copy), make ? "make it in the backup" : "open its copy");
  open.push_back({index, std::move(from), std::move(*copy)});
  return {};
}

// Copies one file, hashing what it reads. What cannot be read, or made in the backup, is
// skipped: `skip` says why and the result is nullopt. A write that fails fails the backup.
Result<std::optional<CopiedFile>> copy_one(const PlannedFile& planned, const OpenDir& dir,
                                           std::string& buffer, ProgressLine& progress,
                                           platform::DurableWrites& durable, BackupSkip& skip) {
  std::string& why = skip.reason;
  auto source = dir.source->open_file(planned.name);
  if (!source) {
    why = source.error().render();
    return std::optional<CopiedFile>();
  }
  auto copy = dir.copy.create_file(planned.name);
  if (!copy) {
    why = "cannot be made in the backup: " + copy.error().render();
    skip.cause = SkipCause::CannotCopy;
    return std::optional<CopiedFile>();
  }
  Sha256 hash;
  std::uint64_t size = 0;
  for (;;) {
    auto got = source->read(buffer.data(), buffer.size());
    if (!got) {  // in use by another program, say: what was copied goes
      why = got.error().render();
      (void)copy->close();
      (void)dir.copy.remove_file(planned.name);
      return std::optional<CopiedFile>();
    }
    if (*got == 0) break;
    hash.update(buffer.data(), *got);
    if (auto written = copy->write_all(std::string_view(buffer.data(), *got)); !written)
      return with_context(std::move(written), "write " + planned.relative);
    size += *got;
    progress.advance(*got);
  }
  auto digest = hash.finish();
  if (auto timed = copy->set_modified(planned.modified); !timed)
    return with_context(std::move(timed), "set the time of " + planned.relative);
  if (auto durable_now = durable.file_written(*copy); !durable_now)
    return with_context(std::move(durable_now), "write " + planned.relative);
  if (auto closed = copy->close(); !closed)
    return with_context(std::move(closed), "write " + planned.relative);
  return std::optional<CopiedFile>(CopiedFile{planned.dir, planned.name, planned.relative, size,
                                              to_hex(digest.data(), digest.size())});
}

// The drivers, exported by the system's own tool into `folder`/drivers.
Result<void> export_drivers(const fs::path& folder) {
  fs::path drivers = folder / "drivers";
  if (auto made = platform::make_new_directory(drivers); !made) return made;
  platform::CaptureOptions options;
  options.no_window = true;
  options.time_limit = std::chrono::minutes(30);
  options.output_limit = 1 << 20;
  auto ran =
      platform::run_captured("pnputil", {"/export-driver", "*", path_text(drivers)}, options);
  if (!ran) return with_context(std::move(ran), "export drivers: run pnputil");
  if (ran->timed_out) return fail("export drivers: pnputil ran longer than 30 minutes");
  if (ran->exit_code != 0) {
    return fail("export drivers: pnputil ended with " + std::to_string(ran->exit_code) + ": " +
                one_line(lossy_utf8(ran->err.empty() ? ran->out : ran->err)).substr(0, 300));
  }
  return {};
}

// What the driver export wrote, hashed as it lies: the backup folder is ours.
Result<void> add_exported(const fs::path& folder,
                          std::vector<std::pair<std::string, CopiedFile>>& exported,
                          std::string& buffer) {
  std::vector<std::pair<fs::path, std::string>> pending{{folder / "drivers", "drivers"}};
  while (!pending.empty()) {
    auto [dir, relative] = std::move(pending.back());
    pending.pop_back();
    auto entries = platform::list_directory(dir);
    if (!entries) return pass_on(entries);
    for (const auto& entry : *entries) {
      std::string inner = relative + "/" + name_text(entry);
      if (entry.kind == platform::EntryKind::Directory) {
        pending.emplace_back(dir / entry.name, inner);
      } else if (entry.kind == platform::EntryKind::File) {
        auto file = platform::File::open_regular(dir / entry.name);
        if (!file) return pass_on(file);
        auto hashed = hash_of(*file, buffer);
        if (!hashed) return with_context(std::move(hashed), "read " + path_text(dir / entry.name));
        exported.push_back(
            {path_text(dir / entry.name), {0, {}, inner, hashed->second, hashed->first}});
      }
    }
  }
  return {};
}

// Reads every copied file back from the backup, against what was copied.
Result<void> read_back(const Plan& plan, const fs::path& folder,
                       const std::vector<CopiedFile>& copied, std::uint64_t bytes,
                       std::string& buffer) {
  ProgressLine progress(ProgressStep::VerifyingBackup);
  progress.set_total(bytes);
  progress.set_files_total(copied.size());
  auto backup = platform::Directory::open(folder);
  if (!backup) return with_context(std::move(backup), "verify " + path_text(folder));
  std::vector<OpenDir> open;
  for (const CopiedFile& file : copied) {
    if (open.empty() || open.back().index != file.dir) {
      // Its folder, and those above it that are not open yet.
      std::vector<std::size_t> chain;
      for (std::size_t at = file.dir; at != kNoParent; at = plan.dirs[at].parent)
        chain.push_back(at);
      while (!open.empty() &&
             std::find(chain.begin(), chain.end(), open.back().index) == chain.end())
        open.pop_back();
      for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        if (!open.empty() && open.back().index >= *at) continue;
        if (auto entered = enter(plan, *at, *backup, open, false, false); !entered)
          return with_context(std::move(entered), "verify " + plan.dirs[*at].relative);
      }
    }
    auto copy = open.back().copy.open_file(file.name);
    if (!copy) return with_context(std::move(copy), "verify " + file.relative);
    auto hashed = hash_of(*copy, buffer);
    if (!hashed) return with_context(std::move(hashed), "verify " + file.relative);
    if (hashed->first != file.sha256 || hashed->second != file.size)
      return fail("verify " + file.relative + ": it differs from what was copied");
    progress.advance(file.size);
    progress.advance_files(1);
  }
  return {};
}

// The manifest: every file with its size and SHA-256, and what was skipped. Written once all
// was read back, and read back itself: a folder with one is complete.
Result<void> write_manifest(const fs::path& folder, const BackupRequest& request,
                            const std::vector<OrderedJson>& files,
                            const std::vector<BackupSkip>& skipped) {
  OrderedJson manifest = OrderedJson::object();
  manifest["created_at"] = now_rfc3339();
  // Whose it is: a restore asks before it takes another computer's.
  manifest["computer"] = computer_name();
  manifest["user"] = backup_user();
  manifest["items"] = OrderedJson::array();
  for (BackupItem item : request.items)
    manifest["items"].push_back(std::string(backup_item_name(item)));
  manifest["files"] = files;
  manifest["skipped"] = OrderedJson::array();
  for (const BackupSkip& skip : skipped)
    manifest["skipped"].push_back(OrderedJson{{"path", skip.path}, {"reason", skip.reason}});
  std::string text = to_pretty_json(manifest);
  fs::path path = folder / kBackupManifest;
  if (auto written = platform::write_file_atomic(path, text); !written) return written;
  auto again = platform::read_small_file(path, text.size() + 1);
  if (!again) return with_context(std::move(again), "verify " + path_text(path));
  if (*again != text)
    return fail("verify " + path_text(path) + ": it differs from what was written");
  return {};
}

}  // namespace

std::optional<platform::KnownFolder> folder_of(BackupItem item) {
  switch (item) {
    case BackupItem::Desktop:
      return platform::KnownFolder::Desktop;
    case BackupItem::Documents:
      return platform::KnownFolder::Documents;
    case BackupItem::Downloads:
      return platform::KnownFolder::Downloads;
    case BackupItem::Favorites:
      return platform::KnownFolder::Favorites;
    case BackupItem::Drivers:
      break;
  }
  return std::nullopt;
}

Result<std::pair<std::string, std::uint64_t>> hash_of(platform::File& file, std::string& buffer) {
  Sha256 hash;
  std::uint64_t size = 0;
  for (;;) {
    auto got = file.read(buffer.data(), buffer.size());
    if (!got) return pass_on(got);
    if (*got == 0) break;
    hash.update(buffer.data(), *got);
    size += *got;
  }
  auto digest = hash.finish();
  return std::pair{to_hex(digest.data(), digest.size()), size};
}

std::string backup_user() {
  return platform::env("USERNAME").value_or(platform::env("USER").value_or("unknown"));
}

bool BackupResult::incomplete() const {
  return std::any_of(skipped.begin(), skipped.end(),
                     [](const BackupSkip& skip) { return skip.lost; });
}

namespace {

// What a backup will copy and where to: the plan of the user's folders, and the volume chosen
// for it (with the room it needs).
struct Planned {
  BackupMachine machine;
  Plan plan;
  bool drivers = false;
  platform::Volume volume;
  std::uint64_t needed = 0;
};

Result<Planned> plan_backup(const BackupRequest& request) {
  Planned planned;
  BackupMachine& machine = planned.machine;
  Plan& plan = planned.plan;
  bool& drivers = planned.drivers;
  machine.erased_disk = platform::erased_disk();
  for (BackupItem item : request.items) {
    if (item == BackupItem::Drivers) {
      drivers = true;
    } else {
      plan_item(item, machine.erased_disk, plan);
    }
    if (item == BackupItem::Favorites) plan_bookmarks(plan);
  }

  auto volumes = platform::volumes();
  if (!volumes) return with_context(std::move(volumes), "list the volumes");
  machine.volumes = std::move(*volumes);
  auto system = platform::system_volume();
  if (!system) return with_context(std::move(system), "find the system volume");
  machine.system = std::move(*system);
  fs::path kit = paths::kit_root();
  fs::path kit_existing = kit;
  std::error_code error;
  while (!kit_existing.empty() && !fs::exists(kit_existing, error) &&
         kit_existing.has_parent_path() && kit_existing.parent_path() != kit_existing) {
    kit_existing = kit_existing.parent_path();
  }
  auto kit_volume = platform::volume_of(kit_existing);
  if (!kit_volume) return pass_on(kit_volume);
  machine.kit = std::move(*kit_volume);

  std::optional<platform::Volume> named;
  if (request.to) {
    fs::path existing = *request.to;
    while (!fs::exists(existing, error) && existing.has_parent_path() &&
           existing.parent_path() != existing)
      existing = existing.parent_path();
    auto volume = platform::volume_of(existing);
    if (!volume) return pass_on(volume);
    named = std::move(*volume);
  }
  planned.needed = needed_space(plan.bytes);
  auto volume = choose_backup_volume(machine, named, planned.needed);
  if (!volume && request.to)
    return with_context(std::move(volume), "cannot back up to " + path_text(*request.to));
  if (!volume) return pass_on(volume);
  planned.volume = std::move(*volume);
  return planned;
}

}  // namespace

Result<BackupCheck> check_backup(const BackupRequest& request) {
  auto planned = plan_backup(request);
  if (!planned) return pass_on(planned);
  return BackupCheck{request.to ? *request.to : planned->volume.root, planned->needed,
                     planned->volume.free};
}

namespace {

// A backup folder being written. Its mark stays until the manifest is written: a backup stopped
// before then says it is unfinished, and the next one clears it away (not while the lock says it
// is being written). One that fails goes at once.
struct UnfinishedBackup {
  fs::path folder;
  std::optional<platform::File> running;
  bool finished = false;

  explicit UnfinishedBackup(fs::path at) : folder(std::move(at)) {}
  UnfinishedBackup(const UnfinishedBackup&) = delete;
  UnfinishedBackup& operator=(const UnfinishedBackup&) = delete;
  ~UnfinishedBackup() {
    running.reset();
    if (finished) {
      std::error_code ignored;
      fs::remove(platform::long_path(folder / kUnfinishedMark), ignored);
      return;
    }
    if (auto parent = platform::Directory::open(platform::long_path(folder.parent_path())))
      (void)platform::remove_tree(*parent, folder.filename());
  }

  Result<void> mark() {
    auto lock = platform::File::try_lock(platform::long_path(folder / kBackupRunningLock));
    if (!lock) return pass_on(lock);
    if (!*lock) return fail("lock the new backup folder " + path_text(folder) + ": it is held");
    running = std::move(**lock);
    return platform::write_file_atomic(
        platform::long_path(folder / kUnfinishedMark),
        "This backup was stopped before it was complete; the next backup removes it.\n");
  }
};

OrderedJson listed_file(const CopiedFile& file) {
  return OrderedJson{{"path", file.relative}, {"size", file.size}, {"sha256", file.sha256}};
}

// The drivers exported into the folder, listed and counted.
Result<void> add_drivers(const fs::path& folder, std::string& buffer,
                         std::vector<OrderedJson>& listed, BackupResult& result) {
  if (auto exported = export_drivers(folder); !exported) return pass_on(exported);
  std::vector<std::pair<std::string, CopiedFile>> found;
  if (auto added = add_exported(folder, found, buffer); !added) return pass_on(added);
  for (const auto& [path, file] : found) {
    listed.push_back(listed_file(file));
    result.bytes += file.size;
    ++result.files;
  }
  return {};
}

// Every planned folder made and file copied, in plan order; what could not be is added to the
// plan's skipped.
Result<std::vector<CopiedFile>> copy_planned(Plan& plan, platform::Directory& backup,
                                             std::string& buffer,
                                             platform::DurableWrites& durable) {
  std::vector<CopiedFile> copied;
  ProgressLine progress(ProgressStep::BackingUp);
  progress.set_total(plan.bytes);
  progress.set_files_total(plan.files.size());
  std::vector<OpenDir> open;
  std::vector<bool> entered(plan.dirs.size(), false);
  std::size_t next_file = 0;
  for (std::size_t index = 0; index < plan.dirs.size(); ++index) {
    const PlannedDir& dir = plan.dirs[index];
    // Beneath a folder that could not be entered, nothing can.
    bool reachable = dir.parent == kNoParent || entered[dir.parent];
    if (reachable) {
      if (auto made = enter(plan, index, backup, open, true, true); made) {
        entered[index] = true;
      } else {
        plan.skipped.push_back({dir.relative, made.error().render(), SkipCause::CannotCopy});
      }
    }
    for (; next_file < plan.files.size() && plan.files[next_file].dir == index; ++next_file) {
      const PlannedFile& planned = plan.files[next_file];
      if (!entered[index]) {  // its folder is listed as skipped
        progress.advance(planned.size);
        progress.advance_files(1);
        continue;
      }
      BackupSkip skip{planned.relative, "", SkipCause::Unreadable, true};
      auto one = copy_one(planned, open.back(), buffer, progress, durable, skip);
      if (!one) {
        progress.finish();
        return pass_on(one);
      }
      if (*one) {
        copied.push_back(std::move(**one));
      } else {
        plan.skipped.push_back(std::move(skip));
      }
      progress.advance_files(1);
    }
  }
  progress.finish();
  // Each folder's files follow it in the plan: one out of that order would be left behind
  // without a word.
  if (next_file != plan.files.size())
    return fail("back up " + plan.files[next_file].relative + ": planned out of order");
  return copied;
}

}  // namespace

Result<BackupResult> back_up(const BackupRequest& request) {
  auto planned = plan_backup(request);
  if (!planned) return pass_on(planned);
  Plan& plan = planned->plan;
  std::error_code error;
  fs::path base = request.to ? *request.to : planned->volume.root;
  if (request.to) {
    fs::create_directories(base, error);
    if (error) return fail(Error(error.message()).context("create " + path_text(base)));
  }
  auto folder = make_backup_folder(base);
  if (!folder) return pass_on(folder);
  UnfinishedBackup unfinished(*folder);
  if (auto marked = unfinished.mark(); !marked) return pass_on(marked);
  BackupResult result;
  result.folder = *folder;

  platform::DurableWrites durable(*folder);
  std::string buffer(kPiece, '\0');
  std::vector<OrderedJson> listed;
  if (planned->drivers) {
    if (auto added = add_drivers(*folder, buffer, listed, result); !added) return pass_on(added);
  }
  auto backup = platform::Directory::open(*folder);
  if (!backup) return pass_on(backup);
  auto copied = copy_planned(plan, *backup, buffer, durable);
  if (!copied) return pass_on(copied);

  std::uint64_t copied_bytes = 0;
  for (const CopiedFile& file : *copied) copied_bytes += file.size;
  if (auto verified = read_back(plan, *folder, *copied, copied_bytes, buffer); !verified)
    return pass_on(verified);
  if (auto done = durable.finish(); !done)
    return with_context(std::move(done), "flush " + path_text(*folder));

  for (const CopiedFile& file : *copied) listed.push_back(listed_file(file));
  if (auto written = write_manifest(*folder, request, listed, plan.skipped); !written)
    return pass_on(written);
  unfinished.finished = true;  // the mark goes, the backup stays
  result.files += copied->size();
  result.bytes += copied_bytes;
  result.skipped = std::move(plan.skipped);
  return result;
}
