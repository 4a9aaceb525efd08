/*
 * Converts a backup report to JSON and back. The writer emits each field, while the reader goes
 * through three small helpers that replace a missing or mistyped value with a default. The keys
 * are spelled out separately in the two directions, so a key renamed in one function alone reads
 * back as its default, with no error.
 */
#include "agent/client_contract.hpp"

namespace {

std::string text_at(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// A parsed 12 reads as 12, but -1, 1.5 and the string "12" all read as 0.
std::uint64_t number_at(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

bool flag_at(const Json& object, const char* key, bool fallback) {
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

}  // namespace

Json backup_report_json(const BackupReport& backup) {
  Json skipped = Json::array();
  for (const SkippedFile& skip : backup.skipped_files)
    skipped.push_back(Json{{"path", skip.path}, {"reason", skip.reason}, {"lost", skip.lost}});
  return Json{{"folder", backup.folder},
              {"files", backup.files},
              {"bytes", backup.bytes},
              {"skipped", backup.skipped},
              {"skipped_files", std::move(skipped)},
              {"incomplete", backup.incomplete},
              {"manifest", backup.manifest}};
}

std::optional<BackupReport> backup_report_from(const Json& report) {
  if (!report.is_object()) return std::nullopt;
  auto found = report.find("backup");
  if (found == report.end() || !found->is_object()) return std::nullopt;
  const Json& backup = *found;
  BackupReport read;
  read.folder = text_at(backup, "folder");
  read.manifest = text_at(backup, "manifest");
  read.files = number_at(backup, "files");
  read.bytes = number_at(backup, "bytes");
  // Read from its own field, not counted from the list, which may hold only the first of the
  // skipped files.
  read.skipped = number_at(backup, "skipped");
  read.incomplete = flag_at(backup, "incomplete", false);
  auto skipped = backup.find("skipped_files");
  if (skipped != backup.end() && skipped->is_array()) {
    for (const Json& entry : *skipped) {
      if (!entry.is_object()) continue;
      // Without a boolean "lost" the entry counts as erased by the install, not as kept.
      read.skipped_files.push_back(
          {text_at(entry, "path"), text_at(entry, "reason"), flag_at(entry, "lost", true)});
    }
  }
  return read;
}
