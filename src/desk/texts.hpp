/*
 * Keeps the client's wording as compile-time constants: whole messages, fragments that callers
 * join around names and numbers, and lists that are looked up by index or by enum value. Blanks
 * and punctuation at a fragment's edge are part of the sentence, since joining adds none. The
 * constants are plain pointers, so two of them cannot be added; one side of the first + has to be
 * a std::string. A new single text also needs its entry in kAll, while a list's entries reach the
 * font atlas by another way.
 */
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "agent/client_contract.hpp"
#include "agent/machine_fit.hpp"

// Every text the client shows a person, in one place: the window's labels, the flows' messages
// and log lines, the step titles and the update check's verdicts. The font atlas is made with
// the glyphs of all of them before the first frame; texts from outside (catalog, overview,
// messages of the agent or the console) are added as they come.
namespace desk::texts {

// --- the window ---
inline constexpr const char* kWindowTitle = "Tarvik一键重装";
inline constexpr const char* kBrandMark = "T";
inline constexpr const char* kProductName = "Tarvik";
inline constexpr const char* kNavReinstall = "一键重装";
inline constexpr const char* kNavUsb = "写入U盘";
inline constexpr const char* kNavRestore = "恢复备份";
inline constexpr const char* kNavRunLog = "运行记录";
inline constexpr const char* kCheckForUpdates = "检查更新";
// The blank at the end belongs to the text: a number joined straight on reads "版本 1.2".
inline constexpr const char* kVersionPrefix = "版本 ";

inline constexpr const char* kReinstallTitle = "安装到这台电脑";
inline constexpr const char* kUsbTitle = "写入 U 盘";
inline constexpr const char* kReinstallSubtitle =
    "选一个版本，点「安装此系统」。下载和安装会接着做完。";
// Speaks of a removable disk the user has confirmed, as kUsbLogSuffix does; the two make the same
// promise and should change together.
inline constexpr const char* kUsbSubtitle = "选一个版本，写入你确认过的可移动磁盘。";
inline constexpr const char* kRunLogTitle = "运行记录";
inline constexpr const char* kRunLogSubtitle = "下载、备份和安装的每一步都记在这里。";
inline constexpr const char* kNothingRecorded = "还没有记录";

// kReinstallSubtitle, kImageReady and kFailedNotRestarted quote this label word for word, so
// renaming the button means changing those sentences too.
inline constexpr const char* kInstallThis = "安装此系统";
inline constexpr const char* kWriteUsb = "写入U盘";
inline constexpr const char* kRecommended = "推荐";
// Has a blank on both sides, so the parts of a card's line are joined without adding any.
inline constexpr const char* kCardLineJoin = " · ";
inline constexpr const char* kDownload = "下载";
// The engines by what they do: one connection, or the file shared among several.
inline constexpr std::array<const char*, 3> kEngineButtons = {"直链", "多线程", "16 线程"};
// A separate label from kDownload, which is also the opening word of kDownloadLogPrefix; the three
// are independent strings and do not follow one another.
inline constexpr const char* kDownloadOnly = "仅下载";
inline constexpr const char* kBackup = "备份";
inline constexpr const char* kTick = "✓";
inline constexpr const char* kTabsBack = "‹";
inline constexpr const char* kTabsForward = "›";

// The install's yes-or-no: on this computer disk 0 is erased; a USB write erases the stick.
inline constexpr const char* kConfirmTitle = "确认安装";
// Makes three promises that the install has to keep: all of disk 0 is erased and not just C, a
// chosen backup is written and verified on another disk first, and nothing is erased when no disk
// has room for it. The pieces are adjacent literals, which the compiler joins without a gap, so
// each sentence carries its own full stop.
inline constexpr const char* kConfirmDisk =
    "电脑会重启进入 WinPE，并清除磁盘 0 上的全部数据（C 盘和其他分区），然后安装新系统。"
    "勾选的备份项目会先备份并校验到另一块磁盘；没有磁盘放得下时，什么都不会清除。"
    "清除后无法恢复。";
inline constexpr const char* kConfirmInstall = "确认安装";
// Ends in a full-width colon, so the edition's name follows without a blank. kAboutToUsb is built
// the same way.
inline constexpr const char* kAboutTo = "即将安装：";
inline constexpr const char* kConfirmUsbTitle = "确认写入U盘";
// "将清除 {disk} 上的全部数据……"
inline constexpr const char* kConfirmUsbPrefix = "将清除 ";
// The blank at the start closes the gap after the disk's name: with "磁盘 2" between prefix and
// suffix the text begins "将清除 磁盘 2 上的全部数据". It also says that this computer does not restart,
// which sets it apart from kConfirmDisk.
inline constexpr const char* kConfirmUsbSuffix =
    " 上的全部数据（整块U盘），然后写入 Tarvik PE 和所选系统，写完读回校验。这台电脑不会重启。";
inline constexpr const char* kConfirmWrite = "确认写入";
inline constexpr const char* kAboutToUsb = "即将写入：";
inline constexpr const char* kCancel = "取消";

// --- the flows ---
inline constexpr const char* kStartDetail =
    "看本机 → 选系统 → 下载 → 一键重装。AI / 远控仍走 CLI。";
inline constexpr const char* kStartLogEntry = "已打开Tarvik一键重装。";

// The heading when the step is none of the flow's (kFlowSteps, agent/client_contract.hpp).
inline constexpr const char* kInProgress = "进行中";
// What each download engine does, for the log, by engine index.
inline constexpr std::array<const char*, 3> kEngineNames = {"1 个连接", "8 个连接", "16 个连接"};

inline constexpr const char* kStartingInstall = "正在启动Tarvik PE 流程…";
inline constexpr const char* kPullingImage = "正在拉取镜像…";
// "{}" the edition's label, and for downloads the engine's name; a USB write's
// "写入U盘：{edition} → {disk}。只格式化确认过的可移动磁盘。"
inline constexpr const char* kUsbLogPrefix = "写入U盘：";
// The arrow points from the edition to the disk it is written to, so the edition has to come
// first. kArrow has the same characters but is a constant of its own.
inline constexpr const char* kUsbLogDisk = " → ";
inline constexpr const char* kUsbLogSuffix = "。只格式化确认过的可移动磁盘。";
// A full sentence for the case without a backup. The other case is built from the three texts
// below: items "桌面" and "文档" give "重装前备份：桌面、文档。存到磁盘 0 以外的磁盘……".
inline constexpr const char* kNoBackup = "重装前不备份。";
inline constexpr const char* kBackupPrefix = "重装前备份：";
inline constexpr const char* kBackupSuffix = "。存到磁盘 0 以外的磁盘，校验后才清除磁盘 0。";
inline constexpr const char* kBackupJoin = "、";
inline constexpr const char* kInstallLogPrefix = "安装到本机：";
inline constexpr const char* kDownloadLogPrefix = "下载 ";
// Stands between the edition and the engine's name, which tells the number of connections: "下载 X，8
// 个连接".
inline constexpr const char* kDownloadLogEngine = "，";

// What the workers say.
inline constexpr const char* kRunningPrepare = "正在准备 PE…";
// What each run of the agent is called where it fails or stops ("拉取镜像 已停止").
inline constexpr const char* kRunPull = "拉取镜像";
// Like the other run names it ends without a blank or a stop, because more words follow it, such
// as what went wrong.
inline constexpr const char* kRunCancel = "取消重启";
inline constexpr const char* kRunPrepare = "准备 PE";
inline constexpr const char* kRunInstall = "安排重启";
inline constexpr const char* kRunInspect = "读取镜像";
inline constexpr const char* kRunUsbList = "查找U盘";
inline constexpr const char* kRunUsbWrite = "写入U盘";
inline constexpr const char* kRunCheck = "检查备份位置";
inline constexpr const char* kRestarting = "准备重启进入Tarvik PE…";
// The install's end: the restart is scheduled, and what WinPE does comes after it.
inline constexpr const char* kRestartScheduledWipe =
    "已安排重启：电脑约 8 秒后重启进入 PE，在 PE 中清除磁盘 0 并安装新系统。";
// The counterpart of kRestartScheduledWipe for a run that erases nothing. Taking the wrong one of
// the two would tell the user the opposite of what happens to disk 0. The 8 seconds are typed into
// both and into kRestartScheduledRow, so a different delay has to be changed in all three.
inline constexpr const char* kRestartScheduledDryRun =
    "已安排重启：电脑约 8 秒后重启进入 PE；这一模式只做演练，不清除任何数据。";
// The USB write's steps, and its end: "已写入并校验 {disk}：{n} 个文件，共 {size}。{boot}。{how}"
inline constexpr const char* kPreparingUsb = "正在校验镜像、准备 Tarvik PE…";
inline constexpr const char* kWritingUsb = "正在写入U盘…";
inline constexpr const char* kVerifyingUsb = "正在读回校验…";
inline constexpr const char* kUsbWritten = "已写入并校验 ";
inline constexpr const char* kUsbWrittenFiles = "：";
inline constexpr const char* kUsbWrittenBytes = " 个文件，共 ";
// This and kUsbBiosToo exclude each other. Both end in a full stop, so kUsbHowToBoot can follow
// directly.
inline constexpr const char* kUsbUefiOnly =
    "这块U盘以 UEFI 方式启动（传统 BIOS 电脑不能从它启动）。";
inline constexpr const char* kUsbBiosToo = "UEFI 和传统 BIOS 电脑都能从它启动。";
// The disk erased here is that of the computer the stick is started on, not of the one that wrote
// it; the wording has to keep the two apart.
inline constexpr const char* kUsbHowToBoot =
    "把U盘插到要安装的电脑上，开机时按启动菜单键（常见 F12、F11 或 Esc），选择这块U盘启动；"
    "PE 问过你之后清空那台电脑的硬盘 0，装上所选系统。";
inline constexpr const char* kDiskListGaveNothing = "没有得到磁盘列表";
inline constexpr const char* kImageReady = "镜像已就绪，可点「安装此系统」。";
inline constexpr const char* kAgentNotFound = "未找到 corvane.exe";
inline constexpr const char* kAgentNotWritten = "释放组件失败 ";
// "{run} 失败（exit {code}）", then "：{reason}" when the agent gave one.
inline constexpr const char* kRunFailed = "失败（exit ";
// Closes the bracket that kRunFailed opens: exit code 5 reads "失败（exit 5）". Leaving out either
// half leaves the bracket unpaired.
inline constexpr const char* kRunFailedEnd = "）";
// Comes after the closing bracket and only with a reason; without one the message ends at the
// bracket.
inline constexpr const char* kReasonSeparator = "：";
inline constexpr const char* kCannotStart = "无法启动：";
// Tells of a worker that ended without leaving any result, so it can name no cause and only
// advises another try.
inline constexpr const char* kWorkerVanished = "后台任务意外结束，没有留下结果。请再试一次。";
// "{run} 没有完成就结束了": exit 0, but its report lacks what the step does.
inline constexpr const char* kRunUnfinished = "没有完成就结束了";
// The install stopped at its restart: "{run} 已停止；" then what taking it back did.
inline constexpr const char* kRestartTakenBack = "已取消重启，磁盘 0 不会被清除";
// Ends in a colon because a reason has to follow; its counterpart kRestartTakenBack is complete
// without one.
inline constexpr const char* kRestartNotTakenBack = "没能取消重启：";
// "备份完成：{folder}，共 {n} 个文件，{size}", then "，跳过 {k} 个，清单见 {manifest}".
inline constexpr const char* kBackupDone = "备份完成：";
inline constexpr const char* kBackupFiles = "，共 ";
inline constexpr const char* kBackupFilesEnd = " 个文件，";
// Opens an optional tail, hence the comma in front: with 2 files skipped it reads "，跳过 2 个，清单见 "
// and then the list's path. With none skipped the message can end at the size.
inline constexpr const char* kBackupSkipped = "，跳过 ";
inline constexpr const char* kBackupSkippedList = " 个，清单见 ";
// The question after an incomplete backup, before any wipe; its list ends, when cut, with
// "……还有 {n} 项，清单见 {manifest}".
inline constexpr const char* kBackupIncompleteTitle = "备份不完整";
inline constexpr const char* kBackupIncompleteBody =
    "下面这些没有备份下来。继续安装会清除磁盘 0，它们将无法找回。";
// Names the loss on the button itself, so that the choice is clear even to someone who did not
// read the body above it.
inline constexpr const char* kContinueLosing = "继续安装（这些文件会丢失）";
inline constexpr const char* kBackupIncompleteLog = "备份不完整，以下没有备份：";
// Followed by a number and kMoreSkippedList: five entries not shown read "……还有 5 项，清单见 " and then
// the path. The number is of those left out, not of all that were skipped.
inline constexpr const char* kMoreSkipped = "……还有 ";
inline constexpr const char* kMoreSkippedList = " 项，清单见 ";
inline constexpr const char* kGoingOnWithoutThem =
    "已确认继续安装；没有备份的文件会随磁盘清除而丢失。";
// For a PE package whose one-time start cannot be undone: the next restart still enters PE once,
// though as a dry run. kCancelledStartTakenBack is for the case where the start was undone as
// well. Mixing them up would either hide that visit to PE or announce one that does not come.
inline constexpr const char* kCancelledAfterBackup =
    "已取消安装，磁盘没有被清除。这个 PE 包不能撤销一次性启动：下次重启会进入 PE 一次，只做演练，"
    "不清除任何数据，之后再重启即回到 Windows。";
inline constexpr const char* kCancelledStartTakenBack =
    "已取消安装，磁盘没有被清除；一次性启动 PE 也已撤销，下次开机照常进入 Windows。";
// Reads the same as kPillStopped, but the pill and the rail use that one; a change here does not
// reach them.
inline constexpr const char* kStopped = "已停止";
// Closing the window while a flow runs.
inline constexpr const char* kCloseTitle = "正在进行中";
// The last literal holds just the full stop; joined to the one before it, it ends the sentence
// without a gap. Resuming is promised only where the server supports it.
inline constexpr const char* kCloseBody =
    "关闭窗口会停止正在进行的下载或安装。以后可以重新开始；服务器支持续传时，已下载的部分会接着下载"
    "。";
inline constexpr const char* kStopAndClose = "停止并关闭";
// The way back from the question; beside kStopAndClose both buttons say what happens to the
// running flow, not just yes or no.
inline constexpr const char* kKeepRunning = "继续运行";

// Rows of the rail that the restart leads to, never ticked by this program.
inline constexpr const char* kRestartScheduledRow = "已安排，约 8 秒后";
// row_of puts this beside every row past the restart once an install is no longer idle, whether it
// runs, failed or is done.
inline constexpr const char* kAfterRestart = "重启后在 PE 中进行";

// Where a long step stands: "{step}  {done} / {total}  {rate}/s  剩余 {time}", and the way to
// stop it.
inline constexpr const char* kOf = " / ";
// Has no blank in front, so it sits right against the unit: "20 MB" becomes "20 MB/s".
inline constexpr const char* kPerSecond = "/s";
inline constexpr const char* kTimeLeft = "剩余 ";
inline constexpr const char* kStalled = "等待数据…";
inline constexpr const char* kStop = "停止";
// Each entry carries its ProgressStep, so the order is free here, unlike in kUsbFlowSteps. The 15
// must follow the number of entries: one too many does not compile, one too few leaves a last pair
// with a null name. Steps may share a name, as verifying and hashing an image do, so a name does
// not lead back to its step.
inline constexpr std::array<std::pair<ProgressStep, const char*>, 15> kStepNames = {{
    {ProgressStep::DownloadingImage, "下载镜像"},
    {ProgressStep::VerifyingImage, "校验镜像"},
    {ProgressStep::HashingImage, "校验镜像"},
    {ProgressStep::DownloadingPe, "下载 PE 启动包"},
    {ProgressStep::VerifyingPe, "校验 PE 启动包"},
    {ProgressStep::HashingPe, "校验 PE 启动包"},
    {ProgressStep::ExtractingPe, "解压 PE 启动包"},
    {ProgressStep::CopyingImage, "复制镜像"},
    {ProgressStep::BackingUp, "备份"},
    {ProgressStep::VerifyingBackup, "校验备份"},
    {ProgressStep::WritingUsb, "写入U盘"},
    {ProgressStep::VerifyingUsb, "读回校验"},
    {ProgressStep::ExtractingImage, "从 ISO 取出镜像"},
    {ProgressStep::Restoring, "恢复备份"},
    {ProgressStep::AddingDrivers, "添加驱动"},
}};
// The rail's rows of a USB write, by FlowStep (agent/client_contract.hpp), in its order.
inline constexpr std::array<const char*, 5> kUsbFlowSteps = {
    "下载所选系统", "校验镜像，准备 PE", "写入U盘", "读回校验", "完成：可以用它启动"};

// The step rail card's way back, and the status pill.
inline constexpr const char* kBackAfterDone = "完成，返回选择";
// step_rail_model uses it for a failed and for a stopped run alike, so it must not speak of a
// failure.
inline constexpr const char* kBackAfterFailure = "返回选择";
// status_pill picks one of these five by RunState. Idle is also what it falls back to after its
// switch.
inline constexpr const char* kPillIdle = "待开始";
inline constexpr const char* kPillRunning = "进行中";
inline constexpr const char* kPillDone = "完成";
inline constexpr const char* kPillFailed = "失败";
// Used in two places: as the pill's text and, through row_of, as the note beside the row where the
// run was stopped.
inline constexpr const char* kPillStopped = "已停止";

// --- why a flow failed, and what to do: above the agent's own words ---
inline constexpr const char* kFailedNetwork =
    "连不上下载服务器。请检查网络后再试一次；已下载的部分会保留，下次接着下载。";
// Suggests a later try or a file of one's own, since checking the network, as kFailedNetwork
// advises, does not help when the server did answer.
inline constexpr const char* kFailedServerRefused =
    "下载服务器拒绝了请求，地址可能已经失效。请稍后再试，或改用自己的镜像文件。";
// Says the file was deleted, so unlike kFailedNetwork it must not promise that the next download
// continues from what is there.
inline constexpr const char* kFailedChecksum =
    "下载的文件与公布的校验值不符，已删除。请再试一次；一直这样时，说明服务器上的文件与校验值不一致"
    "。";
// The general form, for when the folder and the missing amount are not known; the three texts
// below build the exact one.
inline constexpr const char* kFailedDiskFull = "磁盘空间不足。请清理出空间后再试。";
// "磁盘空间不足：{folder} 还需要 {room}。请清理出空间后再试。"
inline constexpr const char* kFailedDiskFullAt = "磁盘空间不足：";
inline constexpr const char* kFailedDiskFullNeeds = " 还需要 ";
inline constexpr const char* kFailedDiskFullEnd = "。请清理出空间后再试。";
inline constexpr const char* kFailedNoPe =
    "没有可用的 PE 启动包，无法准备安装。请联系提供本程序的人。";
// Offers two ways on, another disk or no backup, because going ahead as chosen would erase files
// that were to be kept.
inline constexpr const char* kFailedNoBackupPlace =
    "没有可以存放备份的磁盘。请插入U盘或移动硬盘后再试，或取消勾选备份项目。";
inline constexpr const char* kFailedEditionMissing =
    "这个镜像里没有所选的版本，没有使用它。请选择另一个版本，或换一个镜像。";
// Points to a reason below, so it counts on the failure's own words being shown: step_rail_model
// puts app.failure->text beneath the detail. The other texts with "原因见下方" depend on the same.
inline constexpr const char* kFailedMachineUnfit =
    "这台电脑无法运行所选系统，原因见下方。请选择另一个版本。";
// States that the disk will not be erased, so it fits only where no restart with a wipe is
// pending.
inline constexpr const char* kFailedNotRestarted =
    "没能安排重启，磁盘不会被清除。请关闭其他程序后再点一次「安装此系统」。";
inline constexpr const char* kFailedCrashed =
    "后台组件意外退出。再运行一次即可从中断处继续，已下载的部分会保留。";
// Speaks of downloaded parts, which a restore does not have; a stopped restore is told with
// kRestoreStopped.
inline constexpr const char* kFailedStopped = "已停止。已下载的部分会保留，下次接着下载。";
inline constexpr const char* kFailedUnfinished =
    "后台组件没有完成就结束了（可能被关闭了）。再运行一次即可从中断处继续，已下载的部分会保留。";
// First of four outcomes of stopping at the restart. Here the restart is cancelled but the
// one-time start remains; in the next both are undone; in kFailedRestartLeftDryRun the wipe is
// disarmed while the restart may still come; in kFailedRestartNotTakenBack neither is confirmed.
// Each tells the user what the next start will do, so the choice has to follow what was really
// undone.
inline constexpr const char* kFailedRestartTakenBack =
    "已停止：已取消重启，磁盘 0 不会被清除。这个 PE 包不能撤销一次性启动：下次重启会进入 PE 一次，"
    "只做演练，之后再重启即回到 Windows。";
inline constexpr const char* kFailedRestartAndStartTakenBack =
    "已停止：已取消重启和一次性启动 PE，磁盘 0 不会被清除，下次开机照常进入 Windows。";
inline constexpr const char* kFailedRestartLeftDryRun =
    "清盘已解除，但没能取消已安排的重启：电脑可能很快重启进入 PE，PE 只做演练，不清除任何数据。";
// The one of the four that warns of losing disk 0. It is worded for doubt, not just for a known
// failure: "没能确认" also covers an attempt whose result is unclear.
inline constexpr const char* kFailedRestartNotTakenBack =
    "没能确认已安排的重启和清盘都已取消，原因见下方。如果电脑重启进入 PE，磁盘 0 可能会被清除。";
// Claims that nothing was written, so it is right only for a refusal that comes before the first
// write. The 8 GB is typed into the text and follows no constant.
inline constexpr const char* kFailedDiskTooSmall =
    "这个U盘装不下所选系统，什么都没有写入。请换一个更大的U盘（至少 8 GB）。";
// Covers a stick that was pulled out or swapped after the list was made. A new list is needed
// before choosing again, hence the pointer to the refresh button.
inline constexpr const char* kFailedDiskChanged =
    "U盘和列表里的不一致（拔出或换过了），什么都没有写入。请点「刷新」后重新选择。";
inline constexpr const char* kFailedPartOfSplitImage =
    "这个镜像只是分卷镜像（.swm）的一部分，缺少其余分卷，无法安装。请使用完整的镜像。";
// Says the download was not begun, unlike kFailedChecksum, where a file was fetched and did not
// match.
inline constexpr const char* kFailedNoChecksum =
    "没有这个镜像的校验值，无法确认下载内容，所以没有下载。可以改用自己的镜像文件（点「浏览…」"
    "或放在「下载」文件夹），或联系提供本程序的人。";
// The fallback: it names no cause itself, so without a reason beneath it the user would learn
// nothing.
inline constexpr const char* kFailedOther = "没有完成，原因见下方。";

// --- what an edition needs of this computer, on its card and in the confirmation ---
inline constexpr const char* kFits = "适合这台电脑";
// The colon leads into texts from kFitReasons, joined by kReasonJoin: "可以安装，但：没有 TPM 2.0；内存不到 4
// GB". kCannotInstall opens the same kind of list for reasons that rule the edition out.
inline constexpr const char* kFitsWithCaveats = "可以安装，但：";
inline constexpr const char* kCannotInstall = "无法安装：";
inline constexpr const char* kReasonJoin = "；";
// The bare fact, without a full stop; kNoSource begins with the same words and adds what the user
// can do about it.
inline constexpr const char* kNoSourceShort = "没有为此版本配置下载地址";
inline constexpr const char* kNoSource =
    "没有为此版本配置下载地址。可以改用自己的镜像文件：放在「下载」文件夹或桌面后重新打开程序，"
    "或点「浏览…」。";
inline constexpr const char* kCaveatsTitle = "请注意：";
// On the Usb screen: what the stick starts, and what the edition needs of the computer.
inline constexpr const char* kStickStarts = "U盘可在 UEFI 电脑上启动";
// Begins with a semicolon because it continues kStickStarts: "U盘可在 UEFI 电脑上启动；Windows 11 需要 UEFI 和
// TPM 2.0". Alone it would start with punctuation; the same goes for kX86OnBios.
inline constexpr const char* kWindows11Needs = "；Windows 11 需要 UEFI 和 TPM 2.0";
inline constexpr const char* kX86OnBios = "；32 位系统需要传统 BIOS 启动";
// By FitReason (agent/machine_fit.hpp), in its order.
inline constexpr std::array<const char*, 9> kFitReasons = {
    "这台电脑的处理器不支持 64 位系统",
    "Windows 11 需要 UEFI 启动，这台电脑是传统 BIOS 启动",
    "这台电脑是 UEFI 启动，无法启动 32 位系统",
    "系统比磁盘 0 还大",
    "Windows 7 在 UEFI 电脑上要在固件中打开兼容模式（CSM）才能启动",
    "没有 TPM 2.0",
    "固件不支持安全启动",
    "内存不到 4 GB",
    "磁盘 0 小于 64 GB",
};
// The reason's numeric value is the index, so value 5 gives "没有 TPM 2.0". operator[] does not
// check the range: a reason added to FitReason needs its text at the same position, and one
// inserted in the middle shifts those after it.
inline constexpr std::string_view fit_reason(FitReason reason) {
  return kFitReasons[static_cast<std::size_t>(reason)];
}

// --- where the backup goes, asked of the agent before the wipe is confirmed ---
inline constexpr const char* kCheckingBackup = "正在检查备份位置…";
// "备份将存到 {place}（需要 {n}，可用 {m}）"
inline constexpr const char* kBackupGoesTo = "备份将存到 ";
// Opens the bracket that kBackupPlaceEnd closes. The needed amount comes first, then the free one:
// "（需要 20 GB，可用 100 GB）". Swapped, a disk with plenty of room would look too small.
inline constexpr const char* kBackupNeeds = "（需要 ";
inline constexpr const char* kBackupAvailable = "，可用 ";
inline constexpr const char* kBackupPlaceEnd = "）";
inline constexpr const char* kOneDisk =
    "这台电脑只有一块硬盘，安装会清空整块硬盘；请插入U盘或移动硬盘用于备份";
// kFailedDiskChanged, kNoDisks, kNoDisksFound and kNoBackupsFound quote this label, so a new name
// has to go into all four.
inline constexpr const char* kRefresh = "刷新";
// Spells out that the ticked items are lost, since this way on leaves them on the disk that is
// erased.
inline constexpr const char* kGoOnWithoutBackup =
    "不备份，继续安装（勾选的项目会随磁盘清除而丢失）";
// --- the USB disk to write, on the Usb screen ---
inline constexpr const char* kUsbDisk = "U盘";
inline constexpr const char* kFindingDisks = "正在查找U盘…";
inline constexpr const char* kNoDisks = "没有找到可以写入的U盘。插入U盘后点「刷新」。";
// Says that only the chosen stick is erased, which holds as long as a write touches no other disk.
inline constexpr const char* kChooseDisk = "先选择要写入的U盘；只会清除选中的那一块。";
inline constexpr const char* kNoDisksFound = "没有找到U盘：插入后点「刷新」。";
// "这个U盘装不下所选系统：镜像有 {size}，U盘只有 {size}。请换一个更大的U盘。"
inline constexpr const char* kUsbTooSmallPrefix = "这个U盘装不下所选系统：镜像有 ";
// The image's size comes before it and the stick's after it; swapped, the sentence would claim
// that a large stick is too small.
inline constexpr const char* kUsbTooSmallMiddle = "，U盘只有 ";
inline constexpr const char* kUsbTooSmallEnd = "。请换一个更大的U盘。";
// "将写入 {disk}：上面的全部数据会被清除。"
inline constexpr const char* kWillWritePrefix = "将写入 ";
inline constexpr const char* kWillWriteSuffix = "：上面的全部数据会被清除。";
// Ends in a colon for the reason to follow, as kCheckFailed does for the backup's place.
inline constexpr const char* kDiskListFailed = "无法列出U盘：";
inline constexpr const char* kCheckGaveNothing = "检查没有结果";
inline constexpr const char* kCheckFailed = "无法检查备份位置：";

// --- the update check ---
inline constexpr const char* kUpToDate = "已是最新版本 ";
// Without the blank that ends kUpToDate, as no version number follows it.
inline constexpr const char* kUpToDateShort = "已是最新版本";
inline constexpr const char* kNewVersion = "发现新版本 ";
inline constexpr const char* kNewVersionShort = "发现新版本";
// One of two endings after the version: "发现新版本 2.1，服务器还没有更新包。" or, with kNewVersionThen, just
// "发现新版本 2.1。". Each brings its own full stop.
inline constexpr const char* kNoPackageYet = "，服务器还没有更新包。";
inline constexpr const char* kNewVersionThen = "。";
inline constexpr const char* kUpdateCheckFailed = "检查更新失败：";
// Sends the reader to the run log, so the full reason, introduced by kUpdateCheckFailed, has to be
// recorded there.
inline constexpr const char* kCheckFailedShort = "检查更新失败，详情在运行记录";
inline constexpr const char* kOpenDownloadPage = "打开下载页";
inline constexpr const char* kUpdatesNotChecked = "没有设置更新服务器，不检查更新";

// --- the Windows images on this computer ---
inline constexpr const char* kLocalGroupPrefix = "本地镜像：";
// Followed by a reason such as the ones below, which have no full stop: "无法使用：不是 Windows 镜像".
inline constexpr const char* kUnusableImage = "无法使用：";
inline constexpr const char* kNotAnImage = "不是 Windows 镜像";
inline constexpr const char* kSplitImagePart = "是分卷镜像的一部分，暂不支持";
inline constexpr const char* kNoEditionNamed = "镜像没有标明版本";
// title_of shows this as the first row when the image is a local file, as nothing is downloaded
// then.
inline constexpr const char* kPrepareImage = "准备镜像";
// kFailedNoChecksum and kNoSource quote this label, ellipsis included.
inline constexpr const char* kBrowse = "浏览…";
inline constexpr const char* kBrowseTitle = "选择 Windows 镜像文件";
inline constexpr const char* kImageFileKind = "Windows 镜像";
inline constexpr const char* kLanguageBuild = "版本号 ";
inline constexpr const char* kLocalSha256 = "本地镜像的 SHA-256：";
// A hash computed from the file itself proves nothing about where the file came from; only
// comparing it with the publisher's value does, and that is left to the user.
inline constexpr const char* kCompareSha256 = "请与发布方公布的校验值核对";
inline constexpr const char* kHashingLocal = "正在计算本地镜像的校验值…";
inline constexpr const char* kHashFailed = "无法读取本地镜像：";
inline constexpr const char* kPreparingLocal = "正在从本地镜像准备…";
inline constexpr const char* kLocalLogPrefix = "使用本地镜像：";
// Records in the log that no comparison took place. The hash follows the blank at the end.
inline constexpr const char* kLocalUnverifiedLog = "本地镜像没有与发布方的校验值比对，SHA-256 为 ";

// --- the restore after a reinstall ---
inline constexpr const char* kRestoreTitle = "恢复备份";
inline constexpr const char* kRestoreSubtitle =
    "把重装前备份的文件、书签和驱动放回这台电脑。已有的文件不会被覆盖。";
inline constexpr const char* kFoundBackupPrefix = "发现 ";
inline constexpr const char* kFoundBackupMiddle = " 重装前的备份（";
// Closes the bracket opened in kFoundBackupMiddle; found_backup_line puts the contents and the
// size between them.
inline constexpr const char* kFoundBackupEnd = "）";
inline constexpr const char* kListJoin = "、";
// backup_contents sets it once, between the last label and the size, while kListJoin goes between
// labels: "桌面、文档，12.4 GB".
inline constexpr const char* kSizeJoin = "，";
inline constexpr const char* kUnderOneMegabyte = "不到 1 MB";
inline constexpr const char* kRestoreNow = "恢复";
inline constexpr const char* kNoMoreReminder = "不再提示";
inline constexpr const char* kLookingForBackups = "正在查找备份…";
// Gives the name of the backup folder in plain text, so a change to the real folder's name has to
// be made here as well.
inline constexpr const char* kNoBackupsFound =
    "没有找到备份。重装时勾选的备份放在另一块磁盘或U盘的 TarvikBackup "
    "文件夹里，插上它后点「刷新」。";
inline constexpr const char* kBackupListFailed = "查找备份失败：";
inline constexpr const char* kBackupFrom = "来自 ";
inline constexpr const char* kOtherComputer = "（另一台电脑）";
inline constexpr const char* kAlreadyRestored = "已恢复";
inline constexpr const char* kNotWhole = "不完整，不能恢复：";
inline constexpr const char* kRestoreItemsLabel = "恢复这些：";
// kRestoreStopped quotes this label as the way to carry on.
inline constexpr const char* kStartRestore = "开始恢复";
inline constexpr const char* kRestoreBusy = "正在进行另一项操作，结束后才能恢复。";
inline constexpr const char* kRestoreQuestionTitle = "恢复这个备份？";
inline constexpr const char* kRestoreQuestionPrefix = "把 ";
// With a date between it and the prefix it reads "把 2026-12-20 的备份放回这台电脑：".
inline constexpr const char* kRestoreQuestionMiddle = " 的备份放回这台电脑：";
// Promises that files are checked against the backup's list and that a different file already
// there is not overwritten. The copy put beside it is what restore_result_lines lists under
// kPutBeside, and the ending 「(恢复)」 is typed here by hand.
inline constexpr const char* kRestoreQuestionBody =
    "文件回到你的桌面、文档等文件夹，每个文件都先和备份清单核对。已有的不同文件不会被覆盖，"
    "恢复的那份放在旁边，名字带「(恢复)」。";
// Prepares the user for the results that bookmarks_line tells afterwards: a running browser, the
// old file kept under another name, and bookmarks left on the desktop.
inline constexpr const char* kRestoreBookmarksNote =
    "收藏夹里的浏览器书签放回同一个浏览器（要先关掉它），原来的书签文件改名留在旁边；"
    "这台电脑还没有的浏览器，书签放在桌面的文件夹里。";
inline constexpr const char* kRestoreDriversNote = "驱动交给系统逐个安装，已有的不会重复安装。";
inline constexpr const char* kRestoreOtherComputer = "这个备份来自另一台电脑：";
inline constexpr const char* kRestoreOtherComputerEnd = "。确认是你的文件再恢复。";
inline constexpr const char* kStartingRestore = "正在恢复备份…";
// Joined directly to kRunUnfinished when the agent ends without a usable list: "查找备份没有完成就结束了".
inline constexpr const char* kRunRestoreList = "查找备份";
inline constexpr const char* kRunRestore = "恢复备份";
inline constexpr const char* kRestoreDone = "恢复完成";
inline constexpr const char* kRestoreFailed = "恢复没有完成";
// Promises that files already put back are complete and stay, so a second run can carry on from
// there.
inline constexpr const char* kRestoreStopped =
    "已停止。已经放回的文件都是完整的，会保留；再点「开始恢复」会接着做完。";
// restore_result_lines adds the count, kFilesUnit and the size in brackets of its own: "放回 12
// 个文件（3.4 GB）".
inline constexpr const char* kRestoredFiles = "放回 ";
inline constexpr const char* kFilesUnit = " 个文件";
inline constexpr const char* kAlreadyThere = "已有相同的文件 ";
// Followed by the count, kDriversUnit and kColon, and then by one line for each file with its path
// and the new name.
inline constexpr const char* kPutBeside = "原位置已有不同的文件，恢复的放在旁边 ";
inline constexpr const char* kCouldNotRestore = "没能恢复 ";
inline constexpr const char* kArrow = " → ";
inline constexpr const char* kColon = "：";
inline constexpr const char* kBookmarksBack = "书签已放回 ";
// Added only when the old bookmarks file was kept; the comma in front ties it to the profile's
// name before it.
inline constexpr const char* kBookmarksKept = "，原来的改名为 ";
inline constexpr const char* kBookmarksAlready = "书签已在 ";
// The profile's name comes last, after the blank, so the request to close the browser is read
// before it.
inline constexpr const char* kBookmarksRunning =
    "浏览器正在运行，书签没有放回：请关掉它再恢复一次 ";
// Followed by the folder, kColon and the profile: the place comes before the name here, unlike in
// the other bookmark texts.
inline constexpr const char* kBookmarksLeft = "这台电脑还没有这个浏览器配置，书签放在了 ";
inline constexpr const char* kBookmarksFailed = "书签没能放回 ";
inline constexpr const char* kDriversAdded = "驱动：添加 ";
inline constexpr const char* kDriversPresent = "，已有 ";
inline constexpr const char* kDriversFailed = "，失败 ";
// Despite its name it also counts files in restore_result_lines: "已有相同的文件 3 个". A wording that
// suits only drivers would spoil those lines.
inline constexpr const char* kDriversUnit = " 个";
inline constexpr const char* kDriversRestart = "，重启后生效";
// Starts a line of its own for each failed driver, below the totals: the inf's name, kColon and
// the reason.
inline constexpr const char* kDriverFailed = "驱动没有添加 ";

// --- the machine overview ---
inline constexpr const char* kUnread = "未读取";
// For values still on their way, whereas kUnread means that reading gave nothing. The overview
// script and default_overview_lines spell out "未读取" themselves, so a change to kUnread does not
// reach them.
inline constexpr const char* kReading = "正在读取…";
// The card's labels of the eight facts, in order.
inline constexpr std::array<const char*, 8> kOverviewLabels = {"系统", "分区", "处理器", "内存",
                                                               "硬盘", "显卡", "机型",   "网络"};

// Characters every text may need besides its own.
inline constexpr const char* kCommonCharacters =
    "0123456789.,:;()[]{}<>/\\|-_+=*&^%$#@!?'\"~` "
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "…→·、，。；：！？（）「」《》“”‘’—│";

// Every single text above, for the font atlas (the lists are added item by item).
inline constexpr const char* kAll[] = {
    kWindowTitle,
    kNavRestore,
    kRestoreTitle,
    kRestoreSubtitle,
    kFoundBackupPrefix,
    kFoundBackupMiddle,
    kFoundBackupEnd,
    kListJoin,
    kSizeJoin,
    kUnderOneMegabyte,
    kRestoreNow,
    kNoMoreReminder,
    kLookingForBackups,
    kNoBackupsFound,
    kBackupListFailed,
    kBackupFrom,
    kOtherComputer,
    kAlreadyRestored,
    kNotWhole,
    kRestoreItemsLabel,
    kStartRestore,
    kRestoreBusy,
    kRestoreQuestionTitle,
    kRestoreQuestionPrefix,
    kRestoreQuestionMiddle,
    kRestoreQuestionBody,
    kRestoreBookmarksNote,
    kRestoreDriversNote,
    kRestoreOtherComputer,
    kRestoreOtherComputerEnd,
    kStartingRestore,
    kRunRestoreList,
    kRunRestore,
    kRestoreDone,
    kRestoreFailed,
    kRestoreStopped,
    kRestoredFiles,
    kFilesUnit,
    kAlreadyThere,
    kPutBeside,
    kCouldNotRestore,
    kArrow,
    kColon,
    kBookmarksBack,
    kBookmarksKept,
    kBookmarksAlready,
    kBookmarksRunning,
    kBookmarksLeft,
    kBookmarksFailed,
    kDriversAdded,
    kDriversPresent,
    kDriversFailed,
    kDriversUnit,
    kDriversRestart,
    kDriverFailed,
    kBrandMark,
    kProductName,
    kNavReinstall,
    kNavUsb,
    kNavRunLog,
    kCheckForUpdates,
    kVersionPrefix,
    kReinstallTitle,
    kUsbTitle,
    kReinstallSubtitle,
    kUsbSubtitle,
    kRunLogTitle,
    kRunLogSubtitle,
    kNothingRecorded,
    kInstallThis,
    kWriteUsb,
    kRecommended,
    kCardLineJoin,
    kDownload,
    kDownloadOnly,
    kBackup,
    kTick,
    kTabsBack,
    kTabsForward,
    kConfirmTitle,
    kConfirmDisk,
    kConfirmInstall,
    kAboutTo,
    kConfirmUsbTitle,
    kConfirmUsbPrefix,
    kConfirmUsbSuffix,
    kConfirmWrite,
    kAboutToUsb,
    kCancel,
    kStartDetail,
    kStartLogEntry,
    kInProgress,
    kStartingInstall,
    kPullingImage,
    kUsbLogPrefix,
    kUsbLogDisk,
    kUsbLogSuffix,
    kNoBackup,
    kBackupPrefix,
    kBackupSuffix,
    kBackupJoin,
    kInstallLogPrefix,
    kDownloadLogPrefix,
    kDownloadLogEngine,
    kRunningPrepare,
    kRunPull,
    kRunCancel,
    kRunPrepare,
    kRunInstall,
    kRunInspect,
    kRunUsbList,
    kRunUsbWrite,
    kRunCheck,
    kRestarting,
    kRestartScheduledWipe,
    kRestartScheduledDryRun,
    kPreparingUsb,
    kWritingUsb,
    kVerifyingUsb,
    kUsbWritten,
    kUsbWrittenFiles,
    kUsbWrittenBytes,
    kUsbUefiOnly,
    kUsbBiosToo,
    kUsbHowToBoot,
    kDiskListGaveNothing,
    kImageReady,
    kAgentNotFound,
    kAgentNotWritten,
    kRunFailed,
    kRunFailedEnd,
    kReasonSeparator,
    kCannotStart,
    kWorkerVanished,
    kRunUnfinished,
    kRestartTakenBack,
    kRestartNotTakenBack,
    kBackupDone,
    kBackupFiles,
    kBackupFilesEnd,
    kBackupSkipped,
    kBackupSkippedList,
    kBackupIncompleteTitle,
    kBackupIncompleteBody,
    kContinueLosing,
    kBackupIncompleteLog,
    kMoreSkipped,
    kMoreSkippedList,
    kGoingOnWithoutThem,
    kCancelledAfterBackup,
    kCancelledStartTakenBack,
    kStopped,
    kCloseTitle,
    kCloseBody,
    kStopAndClose,
    kKeepRunning,
    kRestartScheduledRow,
    kAfterRestart,
    kOf,
    kPerSecond,
    kTimeLeft,
    kStalled,
    kStop,
    kBackAfterDone,
    kBackAfterFailure,
    kPillIdle,
    kPillRunning,
    kPillDone,
    kPillFailed,
    kPillStopped,
    kFailedNetwork,
    kFailedServerRefused,
    kFailedChecksum,
    kFailedDiskFull,
    kFailedDiskFullAt,
    kFailedDiskFullNeeds,
    kFailedDiskFullEnd,
    kFailedNoPe,
    kFailedNoBackupPlace,
    kFailedEditionMissing,
    kFailedMachineUnfit,
    kFailedNotRestarted,
    kFailedCrashed,
    kFailedStopped,
    kFailedPartOfSplitImage,
    kFailedUnfinished,
    kFailedRestartTakenBack,
    kFailedRestartAndStartTakenBack,
    kFailedRestartNotTakenBack,
    kFailedRestartLeftDryRun,
    kFailedDiskTooSmall,
    kFailedDiskChanged,
    kFailedNoChecksum,
    kFailedOther,
    kFits,
    kFitsWithCaveats,
    kCannotInstall,
    kReasonJoin,
    kNoSourceShort,
    kNoSource,
    kCaveatsTitle,
    kStickStarts,
    kWindows11Needs,
    kX86OnBios,
    kCheckingBackup,
    kBackupGoesTo,
    kBackupNeeds,
    kBackupAvailable,
    kBackupPlaceEnd,
    kOneDisk,
    kRefresh,
    kGoOnWithoutBackup,
    kUsbDisk,
    kFindingDisks,
    kNoDisks,
    kChooseDisk,
    kNoDisksFound,
    kUsbTooSmallPrefix,
    kUsbTooSmallMiddle,
    kUsbTooSmallEnd,
    kWillWritePrefix,
    kWillWriteSuffix,
    kDiskListFailed,
    kCheckGaveNothing,
    kCheckFailed,
    kUpToDate,
    kUpToDateShort,
    kNewVersion,
    kNewVersionShort,
    kNoPackageYet,
    kNewVersionThen,
    kUpdateCheckFailed,
    kCheckFailedShort,
    kOpenDownloadPage,
    kUpdatesNotChecked,
    kUnread,
    kReading,
    kLocalGroupPrefix,
    kUnusableImage,
    kNotAnImage,
    kSplitImagePart,
    kNoEditionNamed,
    kPrepareImage,
    kBrowse,
    kBrowseTitle,
    kImageFileKind,
    kLanguageBuild,
    kLocalSha256,
    kCompareSha256,
    kHashingLocal,
    kHashFailed,
    kPreparingLocal,
    kLocalLogPrefix,
    kLocalUnverifiedLog,
    kCommonCharacters,
};

}  // namespace desk::texts
