#include "agent/commands/restore.hpp"

#include "agent/activity_log.hpp"
#include "agent/backup/backup_list.hpp"
#include "agent/backup/restore.hpp"
#include "common/path_text.hpp"
#include "agent/report.hpp"
#include "common/progress_text.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace {

std::string counted(std::uint64_t files, std::uint64_t bytes) {
  return std::to_string(files) + (files == 1 ? " file, " : " files, ") + format_byte_count(bytes);
}

// A line per backup, a line per item beneath it; the names come from the disk, and are shown
// on one line each whatever they hold.
std::string backups_text(const std::vector<FoundBackup>& backups) {
  if (backups.empty()) return "no backups on this computer's volumes\n";
  std::string text;
  for (const FoundBackup& backup : backups) {
    std::string whose =
        backup.computer.empty()
            ? ""
            : "  from " + backup.computer + (backup.user.empty() ? "" : "/" + backup.user);
    text +=
        one_line(backup.folder + "  " + (backup.created_at.empty() ? "?" : backup.created_at) +
                 whose + "  " + counted(backup.files, backup.bytes) +
                 (backup.skipped > 0 ? ", " + std::to_string(backup.skipped) + " skipped" : "") +
                 "  " +
                 (backup.complete ? std::string("complete") : "incomplete: " + backup.problem)) +
        "\n";
    for (const FoundItem& item : backup.items)
      text += one_line("  " + item.name + ": " + counted(item.files, item.bytes)) + "\n";
  }
  return text;
}

}  // namespace

Result<void> list_backups(bool json) {
  auto volumes = platform::volumes();
  if (!volumes) return with_context(std::move(volumes), "list the volumes");
  std::vector<FoundBackup> backups = find_backups(*volumes);
  Json listed = found_backups_json(backups);
  platform::write_stdout(json ? to_terminal_json(listed) + "\n" : backups_text(backups));
  add_to_report("restore_list", std::move(listed));
  return {};
}

namespace {

std::string drivers_text(const std::vector<RestoredDriver>& drivers, bool dry_run) {
  std::string text;
  for (const RestoredDriver& driver : drivers) {
    std::string said = driver.result == DriverResult::Added ? (dry_run ? "would be added" : "added")
                       : driver.result == DriverResult::AddedRestartNeeded
                           ? "added; a restart finishes it"
                       : driver.result == DriverResult::AlreadyPresent ? "already present"
                                                                       : "failed: " + driver.reason;
    text += one_line("  driver " + driver.inf + ": " + said) + "\n";
  }
  return text;
}

std::string bookmarks_text(const RestoreReport& done) {
  std::string text;
  for (const RestoredBookmarks& profile : done.bookmarks) {
    std::string said = profile.result == BookmarksResult::Restored && done.dry_run
                           ? std::string("would go back into the profile")
                       : profile.result == BookmarksResult::Restored
                           ? "back in the profile" +
                                 (profile.kept.empty() ? "" : ", its own kept as " + profile.kept)
                       : profile.result == BookmarksResult::Already ? "already in the profile"
                       : profile.result == BookmarksResult::LeftOnDesktop
                           ? "left in " + done.left_folder + ": " + profile.reason
                           : "not restored: " + profile.reason;
    text += one_line("  bookmarks " + profile.profile + ": " + said) + "\n";
  }
  return text;
}

std::string restore_text(const RestoreReport& done) {
  std::string verb = done.dry_run ? "would restore " : "restored ";
  std::string text = verb + std::to_string(done.restored) + " files (" +
                     format_byte_count(done.bytes) + "), " + std::to_string(done.already) +
                     " already there, " + std::to_string(done.beside.size()) + " put beside, " +
                     std::to_string(done.refused.size()) + " refused\n";
  for (const BesideFile& file : done.beside)
    text += one_line("  beside: " + file.path + " -> " + file.name) + "\n";
  for (const RefusedFile& file : done.refused)
    text += one_line("  refused: " + file.path + ": " + file.reason) + "\n";
  return text + bookmarks_text(done) + drivers_text(done.drivers, done.dry_run);
}

}  // namespace

Result<void> run_restore(const RestoreRequest& request) {
  if (request.dismiss) {
    if (auto dismissed = dismiss_backup(request.from); !dismissed) return dismissed;
    platform::write_stdout("the client will not offer this backup again\n");
    add_to_report("restore_dismissed", Json{{"folder", backup_folder_text(request.from)}});
    return {};
  }
  auto done = restore_backup(request);
  if (!done) return pass_on(done);
  std::string text = restore_text(*done);
  platform::write_stdout(text);
  add_to_report("restore", restore_report_json(*done));
  if (!request.dry_run) {
    if (auto logged = append_log("restore from " + path_text(request.from) + ": " + one_line(text));
        !logged) {
      return logged;
    }
  }
  return {};
}
