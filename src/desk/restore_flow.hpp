#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/client_contract.hpp"
#include "desk/carried_agent.hpp"
#include "desk/channel.hpp"
#include "desk/flow_control.hpp"
#include "desk/flows.hpp"
#include "platform/platform.hpp"

// The restore after a reinstall as the client runs it: the backups the agent finds, the one
// offered on the card, the restore itself and the words its result is told in.
namespace desk {

struct BackupList {
  std::vector<FoundBackup> backups;
  std::optional<FailedEvent> failed;  // the list could not be made
  bool operator==(const BackupList&) const = default;
};

// What a restore asks: the backup (its folder as the list names it), the items chosen (the
// agent's names), and whether the user took another computer's backup knowingly.
struct RestoreRun {
  std::string folder;
  std::vector<std::string> items;
  bool other_computer = false;
  bool operator==(const RestoreRun&) const = default;
};

std::vector<std::string> restore_arguments(const RestoreRun& run);

// The backup the card offers: the newest whole one of this computer not yet restored or
// dismissed.
std::optional<std::size_t> offered_backup(const std::vector<FoundBackup>& backups);

// The items of a backup the user may choose, by kBackupItems index, with their bytes (the
// browsers' bookmarks go with the favourites); none for an item it lacks.
std::array<std::optional<std::uint64_t>, kBackupItems.size()> restorable_items(
    const FoundBackup& backup);

// "2026-12-20": the day a backup was made, where this computer is (`local_time` turns the
// moment into its time of day); "?" when it has no time.
std::string backup_date(const FoundBackup& backup,
                        std::tm (*local_time)(std::time_t) = platform::local_time);
// "12.4 GB", as a disk's maker counts; "不到 1 MB" for what rounds to none.
std::string backup_size(std::uint64_t bytes);
// "桌面、文档、收藏夹、驱动，12.4 GB".
std::string backup_contents(const FoundBackup& backup);
// The card's line: "发现 2026-12-20 重装前的备份（桌面、文档、收藏夹、驱动，12.4 GB）".
std::string found_backup_line(const FoundBackup& backup);

// What a restore did, a line each: what came back, what was there, what went beside, what
// could not, each profile's bookmarks and the drivers.
std::vector<std::string> restore_result_lines(const RestoreReport& report);

void run_backup_list(Sender<BackupList> lists, AgentLocations locations, std::string_view carried);
// Sends its steps and progress, then Done (with the report) or Failed.
void run_restore_flow(Sender<JobEvent> events, RestoreRun run, AgentLocations locations,
                      std::string_view carried, std::shared_ptr<FlowControl> control);
// The agent records that the backup is not to be offered again; nothing waits for it.
void run_backup_dismiss(std::string folder, AgentLocations locations, std::string_view carried);

}  // namespace desk
