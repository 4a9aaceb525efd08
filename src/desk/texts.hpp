#pragma once

#include <array>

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
inline constexpr const char* kNavUsb = "不清盘进入 PE";
inline constexpr const char* kNavRunLog = "运行记录";
inline constexpr const char* kCheckForUpdates = "检查更新";
inline constexpr const char* kVersionPrefix = "版本 ";

inline constexpr const char* kReinstallTitle = "安装到这台电脑";
inline constexpr const char* kUsbTitle = "不清盘，进入 PE";
inline constexpr const char* kReinstallSubtitle =
    "选一个版本，点「安装此系统」。下载和安装会接着做完。";
inline constexpr const char* kUsbSubtitle =
    "选一个版本，下载后重启进入 PE；这一模式不清除任何数据。";
inline constexpr const char* kRunLogTitle = "运行记录";
inline constexpr const char* kRunLogSubtitle = "下载、备份和安装的每一步都记在这里。";
inline constexpr const char* kNothingRecorded = "还没有记录";

inline constexpr const char* kInstallThis = "安装此系统";
inline constexpr const char* kEnterPe = "进入 PE";
inline constexpr const char* kRecommended = "推荐";
inline constexpr const char* kGenuineImage = " · 原版镜像";
inline constexpr const char* kDownload = "下载";
inline constexpr std::array<const char*, 3> kEngineButtons = {"直链", "aria2", "迅雷"};
inline constexpr const char* kDownloadOnly = "仅下载";
inline constexpr const char* kBackup = "备份";
inline constexpr const char* kTick = "✓";
inline constexpr const char* kTabsBack = "‹";
inline constexpr const char* kTabsForward = "›";

// The install's yes-or-no: on this computer the disk is erased; in the mode that keeps the disks
// ("不清盘"), nothing is.
inline constexpr const char* kConfirmTitle = "确认安装";
inline constexpr const char* kConfirmDisk =
    "电脑会重启进入 WinPE，并清除磁盘 0 上的全部数据（C 盘和其他分区），然后安装新系统。"
    "勾选的备份项目会先备份并校验到另一块磁盘；没有磁盘放得下时，什么都不会清除。"
    "清除后无法恢复。";
inline constexpr const char* kConfirmInstall = "确认安装";
inline constexpr const char* kAboutTo = "即将安装：";
inline constexpr const char* kConfirmUsbTitle = "确认重启进入 PE（不清盘）";
inline constexpr const char* kConfirmUsb =
    "电脑会下载所选系统、准备 Tarvik PE，然后重启进入 PE。这一模式不清除任何磁盘上的数据。";
inline constexpr const char* kConfirmRestart = "确认重启";
inline constexpr const char* kAboutToUsb = "即将带入 PE：";
inline constexpr const char* kCancel = "取消";

// --- the flows ---
inline constexpr const char* kStartDetail =
    "看本机 → 选系统 → 下载 → 一键重装。AI / 远控仍走 CLI。";
inline constexpr const char* kStartLogEntry =
    "已打开Tarvik一键重装。每一步在 PE 内会截图到 logs/shots/。";

// The heading when the step is none of the flow's (kFlowSteps, agent/client_contract.hpp).
inline constexpr const char* kInProgress = "进行中";
// The download engines' names for the log, by engine index.
inline constexpr std::array<const char*, 3> kEngineNames = {"直链", "aria2 多线程",
                                                            "迅雷（程序自带）"};

inline constexpr const char* kStartingInstall = "正在启动Tarvik PE 流程…";
inline constexpr const char* kPullingImage = "正在拉取镜像…";
// "{}" the edition's label, and for downloads the engine's name.
inline constexpr const char* kUsbLogPrefix = "不清盘模式：";
inline constexpr const char* kUsbLogSuffix = "。重启进入 PE，不清除任何数据。";
inline constexpr const char* kNoBackup = "重装前不备份。";
inline constexpr const char* kBackupPrefix = "重装前备份：";
inline constexpr const char* kBackupSuffix =
    "。Windows 上存到 C 盘以外的分区，装完放进 Users\\Default。";
inline constexpr const char* kBackupJoin = "、";
inline constexpr const char* kInstallLogPrefix = "安装到本机：";
inline constexpr const char* kDownloadLogPrefix = "下载 ";
inline constexpr const char* kDownloadLogEngine = "，引擎 ";

// What the workers say.
inline constexpr const char* kSkuPrefix = "SKU ";
inline constexpr const char* kRunningPrepare = "执行 prepare…";
inline constexpr const char* kRestarting = "准备重启进入Tarvik PE…";
inline constexpr const char* kRestartRequested = "已请求重启；PE 内继续装机。";
inline constexpr const char* kInstallDone = "主机侧完成。PE 内可用 Zu-Ror 看进度/补下镜像。";
inline constexpr const char* kImageReady = "镜像已就绪，可点「安装此系统」。";
inline constexpr const char* kAgentNotFound = "未找到 corvane.exe";
inline constexpr const char* kAgentNotWritten = "释放组件失败 ";
// "{run} 失败（exit {code}）", then "：{reason}" when the agent gave one.
inline constexpr const char* kRunFailed = " 失败（exit ";
inline constexpr const char* kRunFailedEnd = "）";
inline constexpr const char* kReasonSeparator = "：";
inline constexpr const char* kCannotStart = " 无法启动：";
inline constexpr const char* kWorkerVanished = "后台任务意外结束，没有留下结果。请再试一次。";
// "备份完成：{folder}，共 {n} 个文件，{size}", then "，跳过 {k} 个，清单见 {manifest}".
inline constexpr const char* kBackupDone = "备份完成：";
inline constexpr const char* kBackupFiles = "，共 ";
inline constexpr const char* kBackupFilesEnd = " 个文件，";
inline constexpr const char* kBackupSkipped = "，跳过 ";
inline constexpr const char* kBackupSkippedList = " 个，清单见 ";
// The question after an incomplete backup, before any wipe; its list ends, when cut, with
// "……还有 {n} 项，清单见 {manifest}".
inline constexpr const char* kBackupIncompleteTitle = "备份不完整";
inline constexpr const char* kBackupIncompleteBody =
    "下面这些没有备份下来。继续安装会清除磁盘 0，它们将无法找回。";
inline constexpr const char* kContinueLosing = "继续安装（这些文件会丢失）";
inline constexpr const char* kBackupIncompleteLog = "备份不完整，以下没有备份：";
inline constexpr const char* kMoreSkipped = "……还有 ";
inline constexpr const char* kMoreSkippedList = " 项，清单见 ";
inline constexpr const char* kGoingOnWithoutThem =
    "已确认继续安装；没有备份的文件会随磁盘清除而丢失。";
inline constexpr const char* kCancelledAfterBackup =
    "已取消安装，磁盘没有被清除。PE 已准备好：下次重启会进入 PE，但只做演练，不清除任何数据。";
inline constexpr const char* kStopped = " 已停止";
// Closing the window while a flow runs.
inline constexpr const char* kCloseTitle = "正在进行中";
inline constexpr const char* kCloseBody =
    "关闭窗口会停止正在进行的下载或安装。以后可以重新开始；服务器支持续传时，已下载的部分会接着下载"
    "。";
inline constexpr const char* kStopAndClose = "停止并关闭";
inline constexpr const char* kKeepRunning = "继续运行";

// The step rail card's way back, and the status pill.
inline constexpr const char* kBackAfterDone = "完成，返回选择";
inline constexpr const char* kBackAfterFailure = "返回选择";
inline constexpr const char* kPillIdle = "待开始";
inline constexpr const char* kPillRunning = "进行中";
inline constexpr const char* kPillDone = "完成";
inline constexpr const char* kPillFailed = "失败";

// --- the update check ---
inline constexpr const char* kUpToDate = "已是最新版本 ";
inline constexpr const char* kUpToDateShort = "已是最新版本";
inline constexpr const char* kNewVersion = "发现新版本 ";
inline constexpr const char* kNewVersionShort = "发现新版本";
inline constexpr const char* kNoPackageYet = "，服务器还没有更新包。";
inline constexpr const char* kNewVersionThen = "。";
inline constexpr const char* kCheckFailed = "检查更新失败：";
inline constexpr const char* kCheckFailedShort = "检查更新失败，详情在运行记录";

// --- the machine overview ---
inline constexpr const char* kUnread = "未读取";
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
    kEnterPe,
    kRecommended,
    kGenuineImage,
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
    kConfirmUsb,
    kConfirmRestart,
    kAboutToUsb,
    kCancel,
    kStartDetail,
    kStartLogEntry,
    kInProgress,
    kStartingInstall,
    kPullingImage,
    kUsbLogPrefix,
    kUsbLogSuffix,
    kNoBackup,
    kBackupPrefix,
    kBackupSuffix,
    kBackupJoin,
    kInstallLogPrefix,
    kDownloadLogPrefix,
    kDownloadLogEngine,
    kSkuPrefix,
    kRunningPrepare,
    kRestarting,
    kRestartRequested,
    kInstallDone,
    kImageReady,
    kAgentNotFound,
    kAgentNotWritten,
    kRunFailed,
    kRunFailedEnd,
    kReasonSeparator,
    kCannotStart,
    kWorkerVanished,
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
    kStopped,
    kCloseTitle,
    kCloseBody,
    kStopAndClose,
    kKeepRunning,
    kBackAfterDone,
    kBackAfterFailure,
    kPillIdle,
    kPillRunning,
    kPillDone,
    kPillFailed,
    kUpToDate,
    kUpToDateShort,
    kNewVersion,
    kNewVersionShort,
    kNoPackageYet,
    kNewVersionThen,
    kCheckFailed,
    kCheckFailedShort,
    kUnread,
    kCommonCharacters,
};

}  // namespace desk::texts
