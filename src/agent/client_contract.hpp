#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

// What the agent and the desktop client that drives it agree on: the items a backup may hold,
// the report a run leaves for the program that started it, and the steps of the client's flows.
// Both sides include this; of the rest of the agent the client sees only paths.hpp.

// The caller names a file in this variable, and the agent keeps there one JSON object with what
// the run has to report: "error", the error it printed; "backup", the backup prepare made.
inline constexpr const char* kReportFileVariable = "CORVANE_REPORT_FILE";

// What a backup before the reinstall may hold: four of the user's folders and the drivers.
enum class BackupItem { Desktop, Documents, Downloads, Favorites, Drivers };

struct BackupItemEntry {
  BackupItem item;
  std::string_view name;  // on the command line, in the console's payload and in the job file
  const char* label;      // on the client's screen
};
// In the order the screen shows them and the job file lists them.
inline constexpr std::array<BackupItemEntry, 5> kBackupItems = {{
    {BackupItem::Desktop, "desktop", "桌面"},
    {BackupItem::Documents, "documents", "文档"},
    {BackupItem::Downloads, "downloads", "下载"},
    {BackupItem::Favorites, "favorites", "收藏夹"},
    {BackupItem::Drivers, "drivers", "驱动"},
}};

// A file or folder the backup left out, and whether the install erases it.
struct SkippedFile {
  std::string path;
  std::string reason;
  bool lost = true;
};

// The "backup" of a run's report.
struct BackupReport {
  std::string folder;    // where it was written
  std::string manifest;  // the file that lists it all, the skipped ones too
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t skipped = 0;               // how many were left out
  std::vector<SkippedFile> skipped_files;  // the first of them
  bool incomplete = false;                 // something the install erases was left out
};

Json backup_report_json(const BackupReport& backup);
// The backup of a run's report, when it has one. Read leniently, as another build's agent may
// have written it: a missing or mistyped field reads as empty, 0 or false ("lost" as true).
std::optional<BackupReport> backup_report_from(const Json& report);

// The steps of the client's flows, as its rail shows them.
enum class FlowStep : unsigned { Pull, Prepare, Restart, ApplyImage, Finish };
struct FlowStepEntry {
  FlowStep step;
  const char* title;
};
inline constexpr std::array<FlowStepEntry, 5> kFlowSteps = {{
    {FlowStep::Pull, "下载所选系统"},
    {FlowStep::Prepare, "准备Tarvik PE"},
    {FlowStep::Restart, "重启进入 PE"},
    {FlowStep::ApplyImage, "分区与应用镜像"},
    {FlowStep::Finish, "完成并重启"},
}};
