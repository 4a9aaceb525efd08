#pragma once

#include <cmath>
#include <string>

// Where things are in the client's 1080 × 720 window, and the colours the tests look for there:
// the same natively and under Wine.
namespace at {
// A place of the window at content scale 1 (in units) where it is at `scale`.
inline int scaled(int units, double scale) { return static_cast<int>(std::lround(units * scale)); }

constexpr int kBrandSquare[] = {30, 34};
constexpr int kRailBorder[] = {199, 400};
constexpr int kRailFill[] = {100, 400};
constexpr int kNavReinstall[] = {100, 98}, kNavUsb[] = {100, 142}, kNavRestore[] = {100, 186},
              kNavRunLog[] = {100, 230};
constexpr int kFirstCardFill[] = {600, 290};
constexpr int kFirstCardButton[] = {973, 301};
constexpr int kSecondCardButton[] = {973, 355};  // a card and its gap below
// A local image's confirmation: the file's checksum lines move its answers down.
constexpr int kChecksumLines = 37;
// The Usb screen under a local image's two cards (not the built-in group's four): the first
// disk's chip, in its fill below its label.
constexpr int kFirstDiskChipUnderTwoCards[] = {300, 470};
// Under three cards and the update notice: the first disk, and the line beneath the disks.
constexpr int kFirstDiskChipUnderThreeCards[] = {600, 570};
constexpr int kLineBelowThreeCards[] = {240, 600, 800, 44};
constexpr int kDownloadOnly[] = {490, 528}, kDirectEngine[] = {294, 528};
constexpr int kBackupRow[] = {240, 558, 320, 16};  // x, y, width, height
// The "备份" label and the first checkbox's label "桌面", on one baseline.
constexpr int kBackupLabel[] = {240, 548, 24, 25}, kFirstBackupItem[] = {290, 548, 24, 25};
constexpr int kBackupItems[5][2] = {{277, 566}, {330, 566}, {383, 566}, {436, 566}, {500, 566}};
// The first card's line beneath its title: the architecture, then what this computer says.
constexpr int kFirstCardLine[] = {330, 308, 200, 12};
// At the smallest size, 980 × 640: the picker card's bottom border, 22 above the window's.
constexpr int kSmallestPickerBottom[] = {600, 617};
constexpr int kTitle[] = {228, 22, 140, 30};
constexpr int kTitleGlyphs[] = {228, 22, 140,
                                24};  // the title's rows alone, clear of the line below
constexpr int kStepMarks[5][2] = {{256, 295}, {256, 331}, {256, 367}, {256, 403}, {256, 439}};
// Once a flow failed, the agent's words under what to do: the rows one line lower.
constexpr int kFailedStepMarks[5][2] = {{256, 309}, {256, 345}, {256, 381}, {256, 417}, {256, 453}};
// A USB disk written: the result, two lines in the header and two above the rows, moves them.
constexpr int kUsbDoneMarks[5][2] = {{256, 321}, {256, 357}, {256, 393}, {256, 429}, {256, 465}};
constexpr int kFailureSentence[] = {250, 253, 300, 14};  // x, y, width, height
constexpr int kFailureReason[] = {250, 268, 300, 12};
// Under the backup row: where the backup goes (or why nowhere) and its 刷新 button.
constexpr int kPlaceRow[] = {240, 590, 400, 14}, kPlaceRefresh[] = {1006, 589};
// The Usb screen's disk row in the backup row's place: the first disk's chip (inside its fill,
// clear of its label) and what the write erases beneath.
constexpr int kFirstDiskChip[] = {276, 561}, kDiskErased[] = {240, 598, 400, 14};
// The confirmation on a computer with one disk: the message, the choice to go on without the
// backup, and the answer, lower in its taller dialog.
constexpr int kOneDiskMessage[] = {314, 341, 380, 12}, kWithoutBackup[] = {323, 412};
constexpr int kOneDiskConfirm[] = {390, 470};
// While a flow runs, below the rows: the bar's start, the line under it and 停止.
constexpr int kProgressBar[] = {252, 475}, kProgressText[] = {250, 484, 300, 14};
constexpr int kStop[] = {993, 483};
// A newer release: the notice's button, and the badge on 检查更新.
constexpr int kOpenDownloadPage[] = {950, 110}, kUpdateBadge[] = {176, 640};
constexpr int kUpdateNoticeHeight = 64;  // what moves down beneath the notice
constexpr int kBackButton[] = {315, 489};
constexpr int kConfirm[] = {390, 431}, kCancel[] = {501, 431};
// The USB write's confirmation, shorter (no backup line).
constexpr int kUsbConfirm[] = {390, 405};
// After an incomplete backup (one line of what it left out): "继续安装（这些文件会丢失）".
constexpr int kGoOnLosing[] = {369, 414};
// Closing the window during a flow: "停止并关闭" and "继续运行".
constexpr int kStopAndClose[] = {390, 395}, kKeepRunning[] = {501, 395};
constexpr int kCheckForUpdates[] = {100, 646};
// The status pill's dot, and the detail line of the step rail card where an error's reason
// follows "{step} 失败（exit N）".
constexpr int kPillDot[] = {1008, 34};
constexpr int kStepDetailReason[] = {420, 252, 300, 16};  // x, y, width, height
// Inside the run log card, below the detail line; and its bottom border, 22 above the window's.
constexpr int kRunLogCard[] = {240, 112, 790, 580};
constexpr int kRunLogCardBottom[] = {640, 697};
// The card's padding left of the log (x, y, width, height), and the scroll bar's last spot.
constexpr int kRunLogPadding[] = {230, 112, 14, 580};
constexpr int kRunLogScrollEnd[] = {1028, 672};
// The group tabs, when more groups than fit: the arrow that shows the next ones, and a spot of
// the first tab shown, inside its fill and clear of its text.
constexpr int kTabsForward[] = {1020, 239};
constexpr int kFirstTabFill[] = {290, 228};
constexpr int kSecondTab[] = {530, 239};  // of the built-in catalog's four
// The value of the first overview cell, beyond where "未读取" ends.
constexpr int kFirstValueTail[] = {300, 116, 120, 18};
// A backup found: the card above the overview, its 恢复 and 不再提示; on the 恢复备份 screen the
// first backup's row, 开始恢复 and the question's 恢复.
constexpr int kBackupCard[] = {260, 125}, kBackupCardRestore[] = {903, 110},
              kBackupCardDismiss[] = {993, 110};
constexpr int kFirstBackupRow[] = {900, 130}, kStartRestore[] = {305, 249},
              kRestoreConfirm[] = {370, 418};
// With four backups or more: the list's fourth (last shown) row, and 开始恢复 below the list.
constexpr int kFourthBackupRow[] = {900, 310}, kStartRestoreBelowFour[] = {305, 433};
// While a restore runs: 停止, where 开始恢复 was, at the card's right.
constexpr int kRestoreStop[] = {975, 250};
}  // namespace at

inline const std::string kAccent = "0b6bff", kAccentSoft = "e8f1ff", kGreen = "12aa60",
                         kRed = "e04848", kBorder = "e4e6eb", kWhite = "ffffff",
                         kPending = "d2d6de", kTabBar = "f2f3f5", kAmber = "b46a00",
                         kDisabledAction = "b0c4e8", kFaintFill = "f6f7f9", kScrollGrab = "4f4f4f";
