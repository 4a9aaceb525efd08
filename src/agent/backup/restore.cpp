/*
 * Brings a backup's files, bookmarks and drivers back to the current user, or records that the
 * backup is to be offered no more. restore_backup reads the manifest, refuses a foreign backup,
 * takes the lock, plans a target for each file and checks the room before the first file is
 * placed. Files that cannot be restored are gathered in the report as refused and do not stop the
 * run. The plan holds pointers into the manifest's file list, so that list has to live until the
 * copying is done.
 */
#include "agent/backup/restore.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "agent/artifact/pull_lock.hpp"
#include "agent/backup/backup.hpp"
#include "agent/backup/backup_list.hpp"
#include "agent/backup/bookmarks_restore.hpp"
#include "agent/backup/drivers_restore.hpp"
#include "agent/backup/restore_copy.hpp"
#include "agent/backup/settled_backups.hpp"
#include "agent/paths.hpp"
#include "agent/progress_line.hpp"
#include "agent/snapshot.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"
#include "wire/backup_items.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPiece = 1 << 20;

// One file with its destination worked out; `file` points into the list given to plan and does not
// own it.
struct PlannedFile {
  const ManifestFile* file;
  fs::path base;    // the user's folder it goes into
  fs::path target;  // where it goes
};

bool wants(const RestoreRequest& request, BackupItem item) {
  return request.items.empty() ||
         std::find(request.items.begin(), request.items.end(), item) != request.items.end();
}

// The files of the chosen items that go to the user's folders, each with where it goes; what
// cannot go anywhere is refused. The bookmarks and the drivers go back their own ways.
std::vector<PlannedFile> plan(const std::vector<ManifestFile>& files, const RestoreRequest& request,
                              RestoreReport& report) {
  std::vector<PlannedFile> planned;
  // The first answer for an item is the one kept, so its files all go to the same folder; an empty
  // one stands for a folder this user lacks.
  std::map<BackupItem, std::optional<fs::path>> folders;
  for (const ManifestFile& file : files) {
    // "documents/a/b.txt" splits into the item "documents" and the rest "a/b.txt". Without a slash
    // the whole path is taken as the item's name, and the check below refuses it.
    std::size_t slash = file.path.find('/');
    auto item = backup_item_named(file.path.substr(0, slash));
    // Unknown items, items that were not asked for and those without a user folder are passed over
    // silently; they are not refusals.
    if (!item || !folder_of(*item) || !wants(request, *item)) continue;
    // This has to come before the target is put together below, since the path is outside input
    // and is joined to the user's folder.
    if (!safe_relative(file.path) || slash == std::string::npos || file.sha256.empty()) {
      report.refused.push_back({file.path, "its path or checksum in the manifest is no safe one"});
      continue;
    }
    auto& folder =
        folders.try_emplace(*item, platform::known_folder(*folder_of(*item))).first->second;
    if (!folder) {
      report.refused.push_back({file.path, "this user has no such folder"});
      continue;
    }
    planned.push_back({&file, *folder, *folder / utf8_path(file.path.substr(slash + 1))});
  }
  return planned;
}

// Fails when the first target's volume has less room than the files need.
Result<void> check_room(const std::vector<PlannedFile>& planned, std::uint64_t needed) {
  if (planned.empty()) return {};
  // The target's folder may not exist yet, so the walk goes up to the nearest one that does and
  // asks for the free space there.
  fs::path where = planned.front().target.parent_path();
  std::error_code error;
  while (!where.empty() && !fs::exists(where, error)) where = where.parent_path();
  auto free = platform::free_space(where);
  // When the free space cannot be read the restore goes on. With 10 GiB needed and 4 GiB free, the
  // error carries a shortfall of 6 GiB.
  if (free && *free < needed) {
    return fail(Error("not enough room in " + path_text(where) + ": the restore needs " +
                      format_byte_count(needed) + ", " + format_byte_count(*free) + " free")
                    .short_of({path_text(where), needed - *free}));
  }
  return {};
}

// Places the planned files one by one and sorts each outcome into the report. In a dry run the
// same counts say what would be restored.
void restore_files(const RestoreRequest& request, const std::vector<PlannedFile>& planned,
                   std::uint64_t needed, RestoreReport& report) {
  std::string buffer(kPiece, '\0');
  ProgressLine progress(ProgressStep::Restoring);
  progress.set_total(needed);
  progress.set_files_total(planned.size());
  for (const PlannedFile& file : planned) {
    PlacedFile placed = place_file(request.from / utf8_path(file.file->path), *file.file, file.base,
                                   file.target, request.dry_run, buffer, progress);
    switch (placed.how) {
      // A file already there adds nothing to report.bytes, which counts the files restored under
      // their own name or beside.
      case Placed::Already:
        ++report.already;
        break;
      case Placed::Refused:
        report.refused.push_back({file.file->path, placed.detail});
        break;
      case Placed::Beside:
        report.beside.push_back({file.file->path, placed.detail});
        report.bytes += file.file->size;
        break;
      case Placed::Restored:
        ++report.restored;
        report.bytes += file.file->size;
        break;
    }
    progress.advance_files(1);
  }
  progress.finish();
}

// Fails on a backup that another computer made, unless the request takes it all the same.
Result<void> check_whose(const Json& manifest, const RestoreRequest& request) {
  // A manifest that names no computer is accepted. The names come from the manifest, so they pass
  // through one_line before they enter the message.
  std::string computer = text_field(manifest, "computer"), user = text_field(manifest, "user");
  if (computer.empty() || computer == computer_name() || request.other_computer) return {};
  return fail("the backup is from another computer (" + one_line(computer) +
              (user.empty() ? "" : ", user " + one_line(user)) +
              "): pass --other-computer to restore it here");
}

// One restore at a time: two would write the same temporary names.
Result<platform::File> hold_restore_lock() {
  // The data folder must exist before the lock file can be made in it.
  auto dir = paths::ensure_data_dir();
  if (!dir) return pass_on(dir);
  return hold_lock(*dir / "restore.lock", "another restore is running");
}

}  // namespace

// The record of settled backups is matched by exact text, so different spellings of a folder have
// to come out the same: "D:/b/./x/" and "D:/b/x" do. The disk is not asked, and a lone "/" keeps
// its one character.
std::string backup_folder_text(const fs::path& folder) {
  std::string text = path_text(folder.lexically_normal());
  while (text.size() > 1 && (text.ends_with('/') || text.ends_with('\\'))) text.pop_back();
  return text;
}

Result<RestoreReport> restore_backup(const RestoreRequest& request) {
  auto manifest = read_manifest(request.from);
  if (!manifest)
    return with_context(std::move(manifest), "the backup in " + path_text(request.from));
  if (auto whose = check_whose(*manifest, request); !whose) return pass_on(whose);
  // Declared outside the block so that the lock is held until the function returns. A dry run
  // takes none, as it writes no temporary names.
  std::optional<platform::File> held;
  if (!request.dry_run) {
    auto lock = hold_restore_lock();
    if (!lock) return pass_on(lock);
    held = std::move(*lock);
  }
  RestoreReport report;
  report.dry_run = request.dry_run;
  std::vector<ManifestFile> files = manifest_files(*manifest);
  std::vector<PlannedFile> planned = plan(files, request, report);
  // Files that are already in place are counted too, since place_file finds that out later; the
  // sum is thus an upper bound on what gets copied.
  std::uint64_t needed = 0;
  for (const PlannedFile& file : planned) needed += file.file->size;
  if (auto room = check_room(planned, needed); !room) return pass_on(room);
  restore_files(request, planned, needed, report);
  if (wants(request, BackupItem::Favorites)) {
    BookmarksRestore bookmarks = restore_bookmarks(request.from, files, request.dry_run);
    report.bookmarks = std::move(bookmarks.profiles);
    report.left_folder = std::move(bookmarks.left_folder);
    for (RefusedFile& refused : bookmarks.refused) report.refused.push_back(std::move(refused));
  }
  if (wants(request, BackupItem::Drivers))
    report.drivers = add_drivers(request.from, files, request.dry_run);
  // Recorded even when some files were refused. A failure to write the record is dropped, because
  // the files are back by then and the report should still reach the caller.
  if (!request.dry_run) {
    (void)record_settled(backup_folder_text(request.from), text_field(*manifest, "created_at"),
                         kRestored);
  }
  return report;
}

// The manifest is read because its created_at is half of the record's key. The lock is shared with
// restore_backup, as the record is read, changed and written back, and two runs at once could lose
// an entry. Here a failed write is returned: recording is all this does.
Result<void> dismiss_backup(const fs::path& from) {
  auto manifest = read_manifest(from);
  if (!manifest) return with_context(std::move(manifest), "the backup in " + path_text(from));
  auto lock = hold_restore_lock();
  if (!lock) return pass_on(lock);
  return record_settled(backup_folder_text(from), text_field(*manifest, "created_at"), kDismissed);
}
