/*
 * Holds the window's fixed labels, titles and questions as string constants, with no logic of its
 * own. The drawing code takes them by name, and kAll repeats them as one array with the letters,
 * digits and punctuation that other texts may need. Nothing ties the two together, so a constant
 * added here has to be put into kAll by hand.
 */
#pragma once

// Every fixed text the window draws, in one place: the font atlas is made with their glyphs
// before the first frame. Texts from outside (catalog, overview, messages) are added as they
// come.
namespace desk::ui::texts {

// The product name is written out here and again in kProductName; a change of name touches both,
// and kBrandMark.
inline constexpr const char* kWindowTitle = "Tarvik一键重装";
inline constexpr const char* kBrandMark = "T";
inline constexpr const char* kProductName = "Tarvik";
inline constexpr const char* kNavReinstall = "一键重装";
inline constexpr const char* kNavUsb = "写入U盘";
inline constexpr const char* kNavRunLog = "运行记录";
inline constexpr const char* kCheckForUpdates = "检查更新";
// The blank at the end is part of the text: draw_update_control puts the version right after it.
inline constexpr const char* kVersionPrefix = "版本 ";

inline constexpr const char* kReinstallTitle = "安装到这台电脑";
inline constexpr const char* kUsbTitle = "写入 U 盘";
inline constexpr const char* kReinstallSubtitle = "选一个版本，点「安装此系统」。下载和安装会接着做完。";
inline constexpr const char* kUsbSubtitle = "选一个版本，写入你确认过的可移动磁盘。";
inline constexpr const char* kRunLogTitle = "运行记录";
inline constexpr const char* kRunLogSubtitle = "下载、备份和安装的每一步都记在这里。";
inline constexpr const char* kNothingRecorded = "还没有记录";

inline constexpr const char* kInstallThis = "安装此系统";
inline constexpr const char* kWriteUsb = "写入U盘";
inline constexpr const char* kRecommended = "推荐";
inline constexpr const char* kGenuineImage = " · 原版镜像";
inline constexpr const char* kDownload = "下载";
// kAll lists these by index, so a fourth label needs its own entry there as well as a new array
// size.
inline constexpr const char* kEngineButtons[3] = {"直链", "aria2", "迅雷"};
inline constexpr const char* kDownloadOnly = "仅下载";
inline constexpr const char* kBackup = "备份";
inline constexpr const char* kTick = "✓";
inline constexpr const char* kTabsBack = "‹";
inline constexpr const char* kTabsForward = "›";

inline constexpr const char* kConfirmTitle = "确认安装";
// Adjacent literals join into one string, without a break between them.
inline constexpr const char* kConfirmDisk =
    "电脑会重启进入 WinPE，并清除磁盘 0 上的全部数据（C 盘和其他分区），然后安装新系统。"
    "清除后无法恢复，请先确认重要文件已备份。";
inline constexpr const char* kConfirmUsb =
    "电脑会重启进入 WinPE，把系统写入你确认过的可移动磁盘。本机磁盘上的数据不会被清除。";
// Same words as kConfirmTitle, but a separate constant, so the two can be changed apart.
inline constexpr const char* kConfirmInstall = "确认安装";
inline constexpr const char* kConfirmWrite = "确认写入";
inline constexpr const char* kCancel = "取消";
inline constexpr const char* kAboutTo = "即将安装：";
inline constexpr const char* kAboutToWrite = "即将写入U盘：";

// All of the above, for the font atlas.
inline constexpr const char* kAll[] = {
    kWindowTitle,      kBrandMark,       kProductName,      kNavReinstall,   kNavUsb,
    kNavRunLog,        kCheckForUpdates, kVersionPrefix,    kReinstallTitle, kUsbTitle,
    kReinstallSubtitle, kUsbSubtitle,    kRunLogTitle,      kRunLogSubtitle, kNothingRecorded,
    kInstallThis,      kWriteUsb,        kRecommended,      kGenuineImage,   kDownload,
    kEngineButtons[0], kEngineButtons[1], kEngineButtons[2], kDownloadOnly,  kBackup,
    kTick,             kConfirmTitle,    kConfirmDisk,      kConfirmUsb,     kConfirmInstall,
    kConfirmWrite,     kCancel,          kAboutTo,          kAboutToWrite,   kTabsBack,
    kTabsForward,
    "0123456789.,:;()[]{}<>/\\|-_+=*&^%$#@!?'\"~` abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ",
    "…→·、，。；：！？（）「」《》“”‘’—",
};

}  // namespace desk::ui::texts
