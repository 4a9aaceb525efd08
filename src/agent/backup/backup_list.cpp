/*
 * Finds the backup folders on a set of volumes and turns each manifest into a record that can be
 * listed. find_backups walks the volumes and calls read_backup on each folder, which takes its
 * data from read_manifest. A folder whose manifest is refused still gives a record, with the
 * reason in `problem`, so one bad backup does not hide the others.
 */
#include "agent/backup/backup_list.hpp"

#include <algorithm>
#include <map>

#include "agent/backup/backup.hpp"
#include "agent/backup/restore.hpp"
#include "agent/backup/settled_backups.hpp"
#include "agent/snapshot.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"

namespace fs = std::filesystem;

Result<Json> read_manifest(const fs::path& folder) {
  std::error_code error;
  // Tested before the manifest, so a marked folder is refused even when a manifest lies beside the
  // mark.
  if (fs::exists(platform::long_path(folder / kUnfinishedMark), error))
    return fail("it was stopped before it was finished");
  auto text = platform::read_small_file(folder / kBackupManifest, kLargestManifest);
  if (!text) return fail("its manifest cannot be read: " + one_line(text.error().render()));
  auto manifest = parse_json(*text);
  // Only the "files" array is required here; read_backup checks the entries in it one by one.
  if (!manifest || !manifest->is_object() || !manifest->contains("files") ||
      !(*manifest)["files"].is_array())
    return fail("its manifest is damaged");
  return manifest;
}

FoundBackup read_backup(const fs::path& folder, const std::string& volume) {
  FoundBackup found;
  found.folder = backup_folder_text(folder);
  found.volume = volume;
  auto manifest = read_manifest(folder);
  if (!manifest) {
    found.problem = manifest.error().render();
    return found;
  }
  found.created_at = text_field(*manifest, "created_at");
  found.computer = text_field(*manifest, "computer");
  found.user = text_field(*manifest, "user");
  // A manifest that names no computer counts as made on this one.
  found.this_computer = found.computer.empty() || found.computer == computer_name();
  // Each item in the order it first appears; its files are those whose path starts with it.
  std::vector<std::string> order;
  std::map<std::string, FoundItem> items;
  for (const Json& file : (*manifest)["files"]) {
    if (!file.is_object() || !file.contains("path") || !file["path"].is_string()) continue;
    const std::string& path = file["path"].get_ref<const std::string&>();
    // "desktop/a/b.txt" gives "desktop"; a path without a slash is its own item, since substr then
    // takes the whole text.
    std::string item = path.substr(0, path.find('/'));
    // A size that is missing, negative or fractional adds 0 bytes, but the file is still counted.
    std::uint64_t size = file.contains("size") && file["size"].is_number_unsigned()
                             ? file["size"].get<std::uint64_t>()
                             : 0;
    // try_emplace leaves an item's running totals alone when it is already there. The map sorts by
    // name, so `order` keeps the manifest's sequence.
    auto [at, added] = items.try_emplace(item, FoundItem{item, 0, 0});
    if (added) order.push_back(item);
    at->second.files += 1;
    at->second.bytes += size;
    found.files += 1;
    found.bytes += size;
  }
  for (const std::string& item : order) found.items.push_back(items[item]);
  if (auto skipped = manifest->find("skipped"); skipped != manifest->end() && skipped->is_array())
    found.skipped = skipped->size();
  found.complete = true;
  return found;
}

std::vector<FoundBackup> find_backups(const std::vector<platform::Volume>& volumes) {
  std::vector<FoundBackup> found;
  for (const platform::Volume& volume : volumes) {
    fs::path folder = volume.root / kBackupsFolder;
    auto entries = platform::list_directory(platform::long_path(folder));
    if (!entries) continue;  // none here
    std::size_t seen = 0;
    for (const platform::DirectoryEntry& entry : *entries) {
      // Only folders of its own: a link is never followed.
      if (entry.kind != platform::EntryKind::Directory || entry.text.empty()) continue;
      // Only folders count towards the limit, afresh for each volume: the 1001st ends this volume
      // and the next one is still read.
      if (++seen > kMostBackupsPerVolume) break;
      found.push_back(read_backup(folder / entry.name, volume.name));
    }
  }
  mark_settled(found);
  std::sort(found.begin(), found.end(),
            [](const FoundBackup& a, const FoundBackup& b) { return a.created_at > b.created_at; });
  return found;
}
