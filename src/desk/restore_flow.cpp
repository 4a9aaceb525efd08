/*
 * Runs the agent's restore commands on behalf of the window and puts their reports into words.
 * run_backup_list fetches the backups, offered_backup and the text helpers describe them, and
 * run_restore_flow turns a RestoreRun into arguments, passes progress on and ends with one Done or
 * Failed event. restore_result_lines then tells the report line by line. Names, paths and reasons
 * from the agent go through shown_text before they join a message.
 */
#include "desk/restore_flow.hpp"

#include <algorithm>

#include "common/clock.hpp"
#include "common/progress_text.hpp"
#include "desk/agent_run.hpp"
#include "desk/texts.hpp"

namespace desk {

namespace {

std::optional<std::size_t> item_index(std::string_view name) {
  // Maps the bookmarks folder onto the item at position 3, so that both share one index.
  // Reordering kBackupItems would send the bookmarks to another item.
  if (name == kBookmarksFolder) name = kBackupItems[3].name;  // the favourites'
  for (std::size_t i = 0; i < kBackupItems.size(); ++i) {
    if (kBackupItems[i].name == name) return i;
  }
  return std::nullopt;
}

// The same parser later fills DoneEvent, so a report accepted here is also readable there.
bool restore_reported(const Json& report) { return restore_report_from(report).has_value(); }

}  // namespace

std::vector<std::string> restore_arguments(const RestoreRun& run) {
  std::vector<std::string> args = {"restore", "--from", run.folder};
  std::string items;
  // The chosen names become one argument: "a" and "b" give "a,b". With none chosen, --items is
  // left out altogether.
  for (const std::string& item : run.items) items += (items.empty() ? "" : ",") + item;
  if (!items.empty()) {
    args.push_back("--items");
    args.push_back(items);
  }
  if (run.other_computer) args.push_back("--other-computer");
  return args;
}

std::optional<std::size_t> offered_backup(const std::vector<FoundBackup>& backups) {
  // The list is newest first.
  for (std::size_t i = 0; i < backups.size(); ++i) {
    const FoundBackup& backup = backups[i];
    // `files > 0` passes over a backup that is whole but holds nothing to bring back.
    if (backup.complete && backup.this_computer && backup.settled.empty() && backup.files > 0)
      return i;
  }
  return std::nullopt;
}

std::array<std::optional<std::uint64_t>, kBackupItems.size()> restorable_items(
    const FoundBackup& backup) {
  std::array<std::optional<std::uint64_t>, kBackupItems.size()> items{};
  for (const FoundItem& item : backup.items) {
    // Adds up, since two names can share an index: favourites of 300 bytes and bookmarks of 200
    // give 500. A name that is not known is skipped. An item of 0 bytes still gets a value, which
    // keeps it apart from one the backup lacks.
    if (auto index = item_index(item.name)) items[*index] = items[*index].value_or(0) + item.bytes;
  }
  return items;
}

std::string backup_date(const FoundBackup& backup, std::tm (*local_time)(std::time_t)) {
  if (auto when = parse_rfc3339(backup.created_at)) {
    // The day can differ from the one written: 2026-12-20T20:00:00Z is 2026-12-21 where the clock
    // is eight hours ahead.
    std::tm local = local_time(*when);
    char text[16];
    if (std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d", &local); length > 0)
      return std::string(text, length);
  }
  // Reached when the time does not parse or does not format. The first ten characters are then
  // shown as they stand; the length test keeps a shorter text from passing as a date.
  if (backup.created_at.size() < 10) return "?";
  return shown_text(backup.created_at.substr(0, 10));
}

// Sizes as a disk's maker counts them; what is less than the smallest step says so.
std::string backup_size(std::uint64_t bytes) {
  // 499,999 bytes get the text and 500,000 go to the formatter; 0 goes there too, as nothing at
  // all is not "under 1 MB".
  if (bytes > 0 && bytes < 500'000) return texts::kUnderOneMegabyte;
  return format_maker_size(bytes);
}

std::string backup_contents(const FoundBackup& backup) {
  std::string labels;
  auto items = restorable_items(backup);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i])
      labels += (labels.empty() ? "" : texts::kListJoin) + std::string(kBackupItems[i].label);
  }
  // The size is the whole backup's, not the sum of the labels listed, so items without a label
  // count too. With no labels the size stands alone, without the joining comma.
  return labels + (labels.empty() ? "" : texts::kSizeJoin) + backup_size(backup.bytes);
}

std::string found_backup_line(const FoundBackup& backup) {
  return texts::kFoundBackupPrefix + backup_date(backup) + texts::kFoundBackupMiddle +
         backup_contents(backup) + texts::kFoundBackupEnd;
}

namespace {

std::string bookmarks_line(const RestoredBookmarks& profile, const std::string& left_folder) {
  std::string name = shown_text(profile.profile);
  switch (profile.result) {
    case BookmarksResult::Restored:
      return texts::kBookmarksBack + name +
             (profile.kept.empty() ? "" : texts::kBookmarksKept + shown_text(profile.kept));
    case BookmarksResult::Already:
      return texts::kBookmarksAlready + name;
    case BookmarksResult::BrowserRunning:
      return texts::kBookmarksRunning + name;
    case BookmarksResult::LeftOnDesktop:
      return texts::kBookmarksLeft + shown_text(left_folder) + texts::kColon + name;
    // Leaves the switch for the shared return below, which also catches a value outside the enum.
    case BookmarksResult::Failed:
      break;
  }
  return texts::kBookmarksFailed + name + texts::kColon + shown_text(profile.reason);
}

std::vector<std::string> drivers_lines(const std::vector<RestoredDriver>& drivers) {
  if (drivers.empty()) return {};
  std::size_t added = 0, present = 0, failed = 0;
  bool restart = false;
  std::vector<std::string> lines(1);
  for (const RestoredDriver& driver : drivers) {
    switch (driver.result) {
      // Counts as added too, so the totals agree with the number of drivers; one such driver is
      // enough for the restart note.
      case DriverResult::AddedRestartNeeded:
        restart = true;
        [[fallthrough]];
      case DriverResult::Added:
        ++added;
        break;
      case DriverResult::AlreadyPresent:
        ++present;
        break;
      case DriverResult::Failed:
        ++failed;
        lines.push_back(texts::kDriverFailed + shown_text(driver.inf) + texts::kColon +
                        shown_text(driver.reason));
        break;
    }
  }
  // One driver added that needs a restart and two present give "驱动：添加 1 个，已有 2 个，失败 0 个，重启后生效".
  lines[0] = texts::kDriversAdded + std::to_string(added) + texts::kDriversUnit +
             texts::kDriversPresent + std::to_string(present) + texts::kDriversUnit +
             texts::kDriversFailed + std::to_string(failed) + texts::kDriversUnit +
             (restart ? texts::kDriversRestart : "");
  return lines;
}

}  // namespace

std::vector<std::string> restore_result_lines(const RestoreReport& report) {
  std::vector<std::string> lines;
  // Added even for 0 files, so the result has at least this line; the groups below appear only
  // when they have something to tell.
  lines.push_back(texts::kRestoredFiles + std::to_string(report.restored) + texts::kFilesUnit +
                  "（" + backup_size(report.bytes) + "）");
  if (report.already > 0)
    lines.push_back(texts::kAlreadyThere + std::to_string(report.already) + texts::kDriversUnit);
  if (!report.beside.empty()) {
    lines.push_back(texts::kPutBeside + std::to_string(report.beside.size()) + texts::kDriversUnit +
                    texts::kColon);
    for (const BesideFile& file : report.beside)
      lines.push_back("· " + shown_text(file.path) + texts::kArrow + shown_text(file.name));
  }
  if (!report.refused.empty()) {
    lines.push_back(texts::kCouldNotRestore + std::to_string(report.refused.size()) +
                    texts::kDriversUnit + texts::kColon);
    for (const RefusedFile& file : report.refused)
      lines.push_back("· " + shown_text(file.path) + texts::kColon + shown_text(file.reason));
  }
  for (const RestoredBookmarks& profile : report.bookmarks)
    lines.push_back(bookmarks_line(profile, report.left_folder));
  for (std::string& line : drivers_lines(report.drivers)) lines.push_back(std::move(line));
  return lines;
}

// Sends exactly one BackupList on every path, so whoever waits for the list gets either backups or
// a failure.
void run_backup_list(Sender<BackupList> lists, AgentLocations locations, std::string_view carried) {
  auto outcome = run_unstopped(locations, carried, {"restore", "list"}, texts::kRunRestoreList);
  if (!outcome) {
    lists.send(BackupList{{}, failed_event(outcome.error())});
    return;
  }
  auto found = found_backups_from(*outcome);
  if (!found) {
    lists.send(
        BackupList{{}, FailedEvent{texts::kRunRestoreList + std::string(texts::kRunUnfinished)}});
    return;
  }
  lists.send(BackupList{std::move(*found), std::nullopt});
}

void run_restore_flow(Sender<JobEvent> events, RestoreRun run, AgentLocations locations,
                      std::string_view carried, std::shared_ptr<FlowControl> control) {
  events.send(StepEvent{FlowStep::Pull, texts::kStartingRestore});
  // Gathers the ways to fail into one Result, so that a single place below sends the failure and
  // returns before Done.
  auto outcome = [&]() -> Result<Json> {
    auto agent = ensure_agent(locations, carried);
    if (!agent) return pass_on(agent);
    auto ran = run_agent(
        *agent, restore_arguments(run), texts::kRunRestore, *control,
        [&events](const StepProgress& progress) { events.send(ProgressEvent{progress}); });
    // A run that ended well but left no readable restore report is turned into a failure;
    // otherwise Done would go out with an empty report.
    if (ran && !restore_reported(*ran))
      return fail(
          Error(texts::kRunRestore + std::string(texts::kRunUnfinished), ErrorKind::Unfinished));
    return ran;
  }();
  if (!outcome) {
    events.send(failed_event(outcome.error()));
    return;
  }
  events.send(DoneEvent{texts::kRestoreDone, restore_report_from(*outcome)});
}

void run_backup_dismiss(std::string folder, AgentLocations locations, std::string_view carried) {
  (void)run_unstopped(locations, carried, {"restore", "--from", folder, "--dismiss"},
                      texts::kRunRestore);
}

}  // namespace desk
