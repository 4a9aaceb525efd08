/*
 * Keeps a small JSON list of the backups that were restored or dismissed, each known by its folder
 * and creation time together. record_settled reads the list, replaces or adds one entry and writes
 * the whole file back; mark_settled copies the entries' outcome onto the backups found. Nothing
 * here locks the file, so callers that may run at once have to hold a lock of their own.
 */
#include "agent/backup/settled_backups.hpp"

#include "agent/paths.hpp"
#include "common/json.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "settled_backups.json";
constexpr std::size_t kLargestRecord = 1 << 20;

struct Settled {
  std::string folder, created_at, how;
};

// A record that is missing, too large or not the expected JSON reads as empty, so it does not keep
// a backup from being listed or settled.
std::vector<Settled> read_record(const fs::path& file) {
  std::vector<Settled> read;
  auto text = platform::read_small_file(file, kLargestRecord);
  if (!text) return read;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return read;
  auto list = parsed->find("backups");
  if (list == parsed->end() || !list->is_array()) return read;
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    read.push_back(
        {text_field(entry, "folder"), text_field(entry, "created_at"), text_field(entry, "how")});
  }
  return read;
}

}  // namespace

Result<void> record_settled(const std::string& folder, const std::string& created_at,
                            const std::string& how) {
  auto dir = paths::ensure_data_dir();
  if (!dir) return pass_on(dir);
  fs::path file = *dir / kFileName;
  std::vector<Settled> record = read_record(file);
  // The old entry goes and the new one is added at the end, so a backup has one entry and the list
  // stays in order of the last change.
  std::erase_if(record, [&](const Settled& entry) {
    return entry.folder == folder && entry.created_at == created_at;
  });
  record.push_back({folder, created_at, how});
  // The oldest entries are in front: with 257 of them, the first is dropped.
  if (record.size() > kMostSettledBackups)
    record.erase(record.begin(), record.end() - kMostSettledBackups);
  Json list = Json::array();
  for (const Settled& entry : record)
    list.push_back(
        Json{{"folder", entry.folder}, {"created_at", entry.created_at}, {"how", entry.how}});
  return platform::write_file_atomic(file, Json{{"backups", std::move(list)}}.dump(2) + "\n");
}

void mark_settled(std::vector<FoundBackup>& backups) {
  std::vector<Settled> record = read_record(paths::data_dir() / kFileName);
  for (FoundBackup& backup : backups) {
    for (const Settled& entry : record) {
      // Both must match, so a newer backup made in the same folder is still offered.
      if (entry.folder == backup.folder && entry.created_at == backup.created_at)
        backup.settled = entry.how;
    }
  }
}
