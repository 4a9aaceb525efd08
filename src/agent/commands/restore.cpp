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

Result<void> run_restore(const RestoreRequest& request) {
  auto done = restore_backup(request);
  if (!done) return pass_on(done);
  std::string verb = request.dry_run ? "would restore " : "restored ";
  std::string text = verb + std::to_string(done->restored) + " files (" +
                     format_byte_count(done->bytes) + "), " + std::to_string(done->already) +
                     " already there, " + std::to_string(done->beside) + " put beside, " +
                     std::to_string(done->refused.size()) + " refused\n";
  for (const auto& [path, name] : done->put_beside)
    text += one_line("  beside: " + path + " -> " + name) + "\n";
  for (const auto& [path, why] : done->refused)
    text += one_line("  refused: " + path + ": " + why) + "\n";
  if (done->drivers_exit) {
    int code = *done->drivers_exit;
    text += code == 0 ? std::string("  drivers: added\n")
            : code == 3010
                ? std::string("  drivers: added; a restart finishes the job\n")
                : "  drivers: pnputil failed with exit code " + std::to_string(code) + "\n";
  } else if (!done->drivers_problem.empty()) {
    text += one_line("  drivers: not added: " + done->drivers_problem) + "\n";
  }
  for (const auto& [item, files] : done->left)
    text +=
        one_line("  left in the backup: " + item + " (" + std::to_string(files) + " files)") + "\n";
  platform::write_stdout(text);
  Json beside = Json::array(), refused = Json::array();
  for (const auto& [path, name] : done->put_beside)
    beside.push_back(Json{{"path", path}, {"name", name}});
  for (const auto& [path, why] : done->refused)
    refused.push_back(Json{{"path", path}, {"reason", why}});
  add_to_report("restore", Json{{"restored", done->restored},
                                {"already", done->already},
                                {"beside", std::move(beside)},
                                {"refused", std::move(refused)},
                                {"bytes", done->bytes},
                                {"drivers_exit",
                                 done->drivers_exit ? Json(*done->drivers_exit) : Json(nullptr)},
                                {"drivers_problem", done->drivers_problem},
                                {"dry_run", request.dry_run}});
  if (!request.dry_run) {
    if (auto logged = append_log("restore from " + path_text(request.from) + ": " + one_line(text));
        !logged) {
      return logged;
    }
  }
  return {};
}
