#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "wire/backup_items.hpp"

// What the agent and the desktop client that drives it agree on: the items a backup may hold,
// the report a run leaves for the program that started it, and the steps of the client's flows.
// Both sides include this; of the rest of the agent the client sees only paths.hpp.

// The caller names a file in this variable, and the agent keeps there one JSON object with what
// the run has to report: "error", the error it printed, with "failure", its kind (when the agent
// knows it), and for a full disk "shortage", where and how much room was missing; "backup", the
// backup prepare made; "image", "prepared" and "restart", what pull, prepare and install did
// (below); "check", what prepare --check-only found; "usb_disks", the disks usb list
// offers ({"disks": [{"id", "label", "size", "serial", ...}], "not_offered": [...]}); "usb", what
// usb write wrote ({"disk", "label", "files", "bytes", "write_ms", "verify_ms", "parts",
// "bios"}).
inline constexpr const char* kReportFileVariable = "CORVANE_REPORT_FILE";
// The caller hands down a pipe in this variable (platform::ChildChannel), and the agent writes
// to it, a JSON object a line, each of the report's keys as it is added (so that the report
// arrives even where no file can be written, on a full disk), and "progress" while a long step
// runs, a few times a second.
inline constexpr const char* kReportChannelVariable = "CORVANE_REPORT_PIPE";

// The kinds of failure as the report names them ("network", "disk_full", ...); none for
// Unspecified, and Unspecified for a name it does not know.
std::optional<std::string_view> error_kind_name(ErrorKind kind);
ErrorKind error_kind_from(std::string_view name);
Json shortage_json(const Shortage& shortage);
std::optional<Shortage> shortage_from(const Json& report);

// The agent's long steps, by their wire names (which its terminal line shows too).
enum class ProgressStep : std::uint8_t {
  DownloadingImage,
  VerifyingImage,
  HashingImage,
  DownloadingPe,
  VerifyingPe,
  HashingPe,
  ExtractingPe,
  CopyingImage,
  BackingUp,
  VerifyingBackup,
  WritingUsb,
  VerifyingUsb,
  ExtractingImage,
  Restoring,
  AddingDrivers,
};
struct ProgressStepEntry {
  ProgressStep step;
  std::string_view wire;
};
inline constexpr std::array<ProgressStepEntry, 15> kProgressSteps = {{
    {ProgressStep::DownloadingImage, "downloading image"},
    {ProgressStep::VerifyingImage, "verifying image"},
    {ProgressStep::HashingImage, "hashing image"},
    {ProgressStep::DownloadingPe, "downloading PE bundle"},
    {ProgressStep::VerifyingPe, "verifying PE bundle"},
    {ProgressStep::HashingPe, "hashing PE bundle"},
    {ProgressStep::ExtractingPe, "extracting PE bundle"},
    {ProgressStep::CopyingImage, "copying image"},
    {ProgressStep::BackingUp, "backing up"},
    {ProgressStep::VerifyingBackup, "verifying backup"},
    {ProgressStep::WritingUsb, "writing USB disk"},
    {ProgressStep::VerifyingUsb, "verifying USB disk"},
    {ProgressStep::ExtractingImage, "extracting image"},
    {ProgressStep::Restoring, "restoring backup"},
    {ProgressStep::AddingDrivers, "adding drivers"},
}};
std::string_view wire_name(ProgressStep step);
// None for a name no step has.
std::optional<ProgressStep> progress_step_from(std::string_view name);

// Where a long step stands: the agent's terminal line, for the caller's window.
struct StepProgress {
  ProgressStep step = ProgressStep::DownloadingImage;
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  std::optional<double> bytes_per_second;
  bool finished = false;
  bool operator==(const StepProgress&) const = default;
};
Json progress_json(const StepProgress& progress);
// Read leniently: none unless it names a step it knows.
std::optional<StepProgress> progress_from(const Json& value);

// The backup items (wire/backup_items.hpp) as the client's screen names them.
struct BackupItemEntry {
  BackupItem item;
  std::string_view name;  // on the command line, in the console's payload and in the job file
  const char* label;      // on the client's screen
};
inline constexpr std::array<BackupItemEntry, 5> kBackupItems = {{
    {BackupItem::Desktop, kBackupItemNames[0].name, "桌面"},
    {BackupItem::Documents, kBackupItemNames[1].name, "文档"},
    {BackupItem::Downloads, kBackupItemNames[2].name, "下载"},
    {BackupItem::Favorites, kBackupItemNames[3].name, "收藏夹"},
    {BackupItem::Drivers, kBackupItemNames[4].name, "驱动"},
}};

// The folder of a backup that holds the browsers' bookmarks, beside the items' own; and how the
// client's screen names it.
inline constexpr std::string_view kBookmarksFolder = "browser-bookmarks";
inline constexpr const char* kBookmarksLabel = "浏览器书签";

// Why a backup left a file or folder out: the agent's reason is for the log and the manifest,
// the label for the client's screen.
enum class SkipCause {
  Unreadable,
  CannotCopy,
  Link,
  NotRegular,
  BadName,
  TooDeep,
  NoSuchFolder,
  KeptInPlace
};
struct SkipCauseEntry {
  SkipCause cause;
  std::string_view wire;
  const char* label;
};
inline constexpr std::array<SkipCauseEntry, 8> kSkipCauses = {{
    {SkipCause::Unreadable, "unreadable", "无法读取（可能正被程序占用）"},
    {SkipCause::CannotCopy, "cannot_copy", "无法写进备份"},
    {SkipCause::Link, "link", "是链接，没有跟着备份它指向的内容"},
    {SkipCause::NotRegular, "not_regular", "不是普通文件"},
    {SkipCause::BadName, "bad_name", "文件名无法识别"},
    {SkipCause::TooDeep, "too_deep", "文件夹层级太深"},
    {SkipCause::NoSuchFolder, "no_such_folder", "这个用户没有这个文件夹"},
    {SkipCause::KeptInPlace, "kept_in_place", "在安装不会清除的磁盘上，原地保留"},
}};
std::string_view wire_name(SkipCause cause);
const char* skip_label(SkipCause cause);

// A file or folder the backup left out, and whether the install erases it.
struct SkippedFile {
  std::string path;
  std::string reason;
  bool lost = true;
  SkipCause cause = SkipCause::Unreadable;  // an unknown one reads as this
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

// What each run that changes the machine reports once its step is done: a caller counts the run
// a success only with its exit status 0 and this in its report (an agent ended from outside may
// exit 0 with nothing done).

// The "image" of image pull's report: the image in place and verified.
struct ImageReport {
  std::string sku;
  std::string path;
  std::string sha256;  // empty when nothing vouched for it (a placeholder, an unverified pull)
  // An image staged from a file of the user's: that file and its own SHA-256 (an ISO's, for
  // an image taken out of one); empty otherwise.
  std::string source;
  std::string source_sha256;
  bool operator==(const ImageReport&) const = default;
};
Json image_report_json(const ImageReport& image);
std::optional<ImageReport> image_report_from(const Json& report);

// What image inspect lists of an image file: each image as its metadata names it (a field the
// metadata lacks is empty, or 0), in index order; on standard output with --json, and as
// "inspect" in its report.
struct InspectedImage {
  std::uint32_t index = 0;
  std::string name, display_name, edition_id, installation_type, default_language;
  std::optional<std::uint32_t> arch;  // 0 x86, 9 x64, 12 arm64
  std::string version;                // "10.0.22631"
  std::uint64_t total_bytes = 0;
  bool operator==(const InspectedImage&) const = default;
};
struct InspectReport {
  std::vector<InspectedImage> images;
  std::uint32_t parts = 1;  // a split image's part count: WinPE applies only a whole one
  std::uint64_t bytes = 0;  // what a pull of it stages: the file, or an ISO's install image
  bool operator==(const InspectReport&) const = default;
};
Json inspect_report_json(const InspectReport& inspected);
std::optional<InspectReport> inspect_report_from(const Json& report);

// The "prepared" of prepare's report: WinPE staged with the image.
struct PreparedReport {
  std::string pe_dir;
  std::string image_path;
  bool operator==(const PreparedReport&) const = default;
};
Json prepared_report_json(const PreparedReport& prepared);
std::optional<PreparedReport> prepared_report_from(const Json& report);

// The "restart" of install's report: the restart scheduled in `delay_seconds` (none: taken
// back, by install --cancel), whether WinPE will erase disk 0 after it, and whether the next
// start is still WinPE's (false once install --cancel took the one-time start back).
struct RestartReport {
  std::optional<std::uint64_t> delay_seconds;
  bool wipe = false;
  bool pe_next = true;
  bool operator==(const RestartReport&) const = default;
};
Json restart_report_json(const RestartReport& restart);
std::optional<RestartReport> restart_report_from(const Json& report);

// A backup restore list found: where, when, whose, what it holds, and whether it is whole (else
// why not: stopped, or its manifest does not read). Older manifests name no computer or user.
struct FoundItem {
  std::string name;  // a backup item's name, or "browser-bookmarks"
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool operator==(const FoundItem&) const = default;
};
struct FoundBackup {
  std::string folder;
  std::string volume;
  std::string created_at;  // RFC 3339, UTC
  std::string computer, user;
  std::vector<FoundItem> items;
  std::uint64_t files = 0, bytes = 0, skipped = 0;
  bool complete = false;
  std::string problem;         // why it is not, for one that is not
  bool this_computer = false;  // made here (or by an agent too old to say where)
  // What the user already did with it on this system: "restored", "dismissed", or "".
  std::string settled;
  bool operator==(const FoundBackup&) const = default;
};
// The "restore_list" of restore list's report: {"backups": [...]}.
Json found_backups_json(const std::vector<FoundBackup>& backups);
std::optional<std::vector<FoundBackup>> found_backups_from(const Json& report);

// What a restore did: the files back, left (the same bytes were there), put beside a different
// file of their name, or refused; each browser profile's bookmarks; each driver offered to the
// system.
struct BesideFile {
  std::string path;  // in the backup: "documents/报告.docx"
  std::string name;  // the name it took: "报告 (恢复).docx"
  bool operator==(const BesideFile&) const = default;
};
struct RefusedFile {
  std::string path;
  std::string reason;
  bool operator==(const RefusedFile&) const = default;
};
enum class BookmarksResult { Restored, Already, BrowserRunning, LeftOnDesktop, Failed };
struct RestoredBookmarks {
  std::string profile;  // as the backup names it: "chrome-Default"
  BookmarksResult result = BookmarksResult::Failed;
  std::string kept;    // the profile's own file, kept beside as: "Bookmarks.tarvik-old"
  std::string reason;  // why it did not go back
  bool operator==(const RestoredBookmarks&) const = default;
};
enum class DriverResult { Added, AddedRestartNeeded, AlreadyPresent, Failed };
struct RestoredDriver {
  std::string inf;  // in the backup: "drivers/oem1/oem1.inf"
  DriverResult result = DriverResult::Failed;
  std::optional<int> code;  // pnputil's exit status, when it ran
  std::string reason;       // why it failed, when it did
  bool operator==(const RestoredDriver&) const = default;
};
struct RestoreReport {
  std::uint64_t restored = 0, already = 0, bytes = 0;
  std::vector<BesideFile> beside;
  std::vector<RefusedFile> refused;
  std::vector<RestoredBookmarks> bookmarks;
  std::vector<RestoredDriver> drivers;
  std::string left_folder;  // on the Desktop: what could not go back, with a note
  bool dry_run = false;
  bool operator==(const RestoreReport&) const = default;
};
// The "restore" of a restore's report.
Json restore_report_json(const RestoreReport& restore);
std::optional<RestoreReport> restore_report_from(const Json& report);
std::string_view wire_name(BookmarksResult result);
std::string_view wire_name(DriverResult result);

// A disk of usb list's report ("usb_disks": {"disks": [...], "not_offered": [...]}), and why
// it is not offered (empty for one that is).
struct ReportedDisk {
  std::string id;
  std::string label;  // "SanDisk Ultra 29.8 GB"
  std::string vendor, model;
  std::uint64_t size = 0;
  std::string serial;
  std::string bus;  // "usb", "sd", ...
  bool removable = false;
  std::string why_not;
  bool operator==(const ReportedDisk&) const = default;
};
struct UsbDisksReport {
  std::vector<ReportedDisk> disks, not_offered;
  bool operator==(const UsbDisksReport&) const = default;
};
Json usb_disks_report_json(const UsbDisksReport& disks);
// Read leniently: an entry without an id or a size is none.
std::optional<UsbDisksReport> usb_disks_report_from(const Json& report);

// The "usb" of usb write's report: what was written, and how the disk starts.
struct UsbReport {
  std::string disk, label;
  std::uint64_t files = 0, bytes = 0, written = 0;
  std::uint64_t write_ms = 0, verify_ms = 0;
  std::uint64_t parts = 1;  // of the image (more when it was split)
  bool bios = false;        // the disk starts on BIOS computers too
  bool operator==(const UsbReport&) const = default;
};
Json usb_report_json(const UsbReport& usb);
std::optional<UsbReport> usb_report_from(const Json& report);

// A failure a check reports in place of an answer: {"error", "failure"}.
struct ReportedFailure {
  std::string error;
  ErrorKind kind = ErrorKind::Unspecified;
  std::optional<Shortage> shortage;  // where room ran short, and how much more it needs
  bool operator==(const ReportedFailure&) const = default;
};

// The "check" of prepare --check-only's report: where the backup would go (when items were
// asked for), and where the PE bundle would come from ("download" or "staged"), or why not.
struct BackupPlace {
  std::string destination;
  std::uint64_t needed = 0, free = 0;
  bool operator==(const BackupPlace&) const = default;
};
struct CheckReport {
  std::optional<BackupPlace> backup;
  std::optional<ReportedFailure> backup_problem;
  std::optional<std::string> pe_source;
  std::optional<ReportedFailure> pe_problem;
  bool operator==(const CheckReport&) const = default;
};
Json check_report_json(const CheckReport& check);
std::optional<CheckReport> check_report_from(const Json& report);

// The steps of the client's flows, as its rail shows them.
// A USB write has steps of its own on the same rows: its write and its read-back.
enum class FlowStep : unsigned {
  Pull,
  Prepare,
  Restart,
  ApplyImage,
  Finish,
  WriteUsb = Restart,
  VerifyUsb = ApplyImage,
};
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
