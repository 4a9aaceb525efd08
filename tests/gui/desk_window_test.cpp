// The real window, driven as a user would with the mouse, against the loopback console on
// 127.0.0.1 and the agent the client carries; stand-ins for powershell and shutdown first on
// PATH. Screenshots of each screen and state are kept in GUI_SHOTS_DIR.

#include <gtest/gtest.h>

#include <thread>

#include "common/sha256.hpp"
#include "desk/local_images.hpp"
#include "server.hpp"
#include "support/agent_sandbox.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_env.hpp"
#include "support/wim_images.hpp"
#include "window_places.hpp"
#include "window_setup.hpp"
#include "wire/endpoints.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::DesktopRun;
using testing_support::pixel;
using testing_support::read_file_bytes;
using testing_support::wait_for_pixel;
using testing_support::wait_for_shot;
using testing_support::write_file_bytes;
using testing_support::write_found_backup;

fs::path shots_dir() { return testing_support::gui_shots_dir(); }

// Two calls go through this one script. A call that begins with -NoProfile -Command gets the eight
// overview lines and leaves with exit 0 at once. Any other call has its arguments written one to a
// line beside the script, then reports success. As the second branch falls off the end without an
// exit, lines appended to this text run for the boot script's call alone;
// FailuresShowTheAgentsReason builds its failing version that way.
const char* kOverviewStandIn = R"SH(#!/bin/sh
if [ "$1" = "-NoProfile" ] && [ "$2" = "-Command" ]; then
  printf '%s\n' '当前系统: Microsoft Windows 11 专业版' '分区形式: GPT' 'CPU型号: Intel(R) Core(TM) i5-1135G7' \
    '电脑内存: 16 GB' '硬盘: SAMSUNG MZVLB512 · 477 GB' '显卡型号: Intel(R) Iris(R) Xe Graphics' \
    '机型: LENOVO 20XW' '网络状态: 已连接 192.168.1.23'
  exit 0
fi
printf '%s\n' "$@" > "$0.args"
echo "boot entry set (stand-in)"
)SH";

// One run of the window: the client alone in the sandbox's client folder, the overview's and
// shutdown's stand-ins.
struct WindowSandbox : testing_support::WindowSetup {
  // These initialisers read `sandbox`, which belongs to the base class and so is already built
  // when they run.
  fs::path client = sandbox.client_dir() / "tarvik-desk";
  fs::path stubs = sandbox.stubs_dir();
  // Declared here and not in the base, so it is destroyed before the sandbox whose files the
  // client uses. It stays empty until start().
  std::unique_ptr<DesktopRun> run;

  explicit WindowSandbox(bool slow_image = false) {
    fs::copy_file(std::getenv("DESK_BIN"), client);
    write_file_bytes(stubs / "powershell", kOverviewStandIn);
    fs::permissions(stubs / "powershell", fs::perms::owner_all);
    testing_support::write_recording_stub(stubs / "shutdown");
    env = sandbox.environment();
    env["LP_NUM_THREADS"] = "1";
    if (slow_image) use_slow_image();
  }

  // A test makes its changes to `env`, `image_path`, `console_path` and the sandbox's files before
  // this call. The reference returned points into `run`: a second start() on the same object would
  // destroy the first run and leave that reference dangling.
  DesktopRun& start(const std::string& name) {
    run = start_window({client.string()}, name, 30s);
    return *run;
  }
  // The agent runs from the client's private copy, in the agent's data folder.
  fs::path agent() const { return sandbox.data_dir() / "client" / "corvane"; }
  fs::path job() const { return sandbox.kit_root() / "job" / "job.json"; }
};

// Whether a screenshot shows the step rail with its first row running: its mark in the accent
// and the next one pending (the picker's badges share the accent, not the grey).
// A download shows its own row only: the next one's place is the card's white.
bool first_step_running(const fs::path& shot) {
  return pixel(shot, at::kStepMarks[0][0], at::kStepMarks[0][1]) == kAccent &&
         pixel(shot, at::kStepMarks[1][0], at::kStepMarks[1][1]) == kWhite;
}

// The lines of text in the run log card, as drawn.
int run_log_lines(const fs::path& shot) {
  // An entry that wraps counts once for each line it is drawn on, so a count is exact only while
  // the entries are short. That is why the tests ask for exactly 2 or 3 lines at first and for a
  // lower bound after a download.
  return testing_support::text_lines(shot, at::kRunLogCard[0], at::kRunLogCard[1],
                                     at::kRunLogCard[2], at::kRunLogCard[3]);
}

TEST(DeskWindow, TheScreensAsTheyOpen) {
  WindowSandbox window;
  DesktopRun& run = window.start("screens");
  fs::path shot = shots_dir() / "reinstall-idle.png";
  ASSERT_TRUE(
      wait_for_pixel(run, shot, at::kFirstCardFill[0], at::kFirstCardFill[1], kAccentSoft, 20s));
  EXPECT_EQ(pixel(shot, at::kBrandSquare[0], at::kBrandSquare[1]), kAccent) << "brand square";
  EXPECT_EQ(pixel(shot, at::kRailBorder[0], at::kRailBorder[1]), kBorder) << "the rail is 200 wide";
  EXPECT_EQ(pixel(shot, at::kRailBorder[0] + 1, at::kRailBorder[1]), "f4f5f7");
  EXPECT_EQ(pixel(shot, at::kRailFill[0], at::kRailFill[1]), kWhite);
  EXPECT_EQ(pixel(shot, at::kFirstCardFill[0], at::kFirstCardFill[1]), kAccentSoft)
      << "the selected card";
  EXPECT_GT(testing_support::dark_pixels(shot, at::kTitle[0], at::kTitle[1], at::kTitle[2],
                                         at::kTitle[3]),
            600)
      << "Chinese glyphs drawn, not boxes";
  EXPECT_GT(testing_support::dark_pixels(shot, at::kBackupRow[0], at::kBackupRow[1],
                                         at::kBackupRow[2], at::kBackupRow[3], 200),
            50)
      << "the backup row";
  auto box = [&](const int(&b)[4]) {
    return testing_support::inked_rows(shot, b[0], b[1], b[2], b[3]);
  };
  EXPECT_EQ(box(at::kBackupLabel).second, box(at::kFirstBackupItem).second)
      << "备份 on the checkbox labels' baseline";

  run.click(at::kSecondTab[0], at::kSecondTab[1]);  // Windows 10: more cards than fit
  run.resize(980, 640);
  shot = shots_dir() / "reinstall-smallest.png";
  EXPECT_TRUE(wait_for_pixel(run, shot, at::kSmallestPickerBottom[0], at::kSmallestPickerBottom[1],
                             kBorder, 20s))
      << "the picker card ends at the panel's margin";
  run.resize(1080, 720);
  run.click(at::kFirstTabFill[0], at::kFirstTabFill[1]);

  run.click(at::kNavUsb[0], at::kNavUsb[1]);
  shot = shots_dir() / "usb-idle.png";
  ASSERT_TRUE(wait_for_pixel(run, shot, 30, 142, kAccentSoft, 20s)) << "the USB item is selected";
  EXPECT_EQ(pixel(shot, at::kFirstDiskChip[0], at::kFirstDiskChip[1]), kFaintFill)
      << "the disk row in the backup row's place, no disk chosen";
  EXPECT_EQ(pixel(shot, at::kFirstCardButton[0] - 40, at::kFirstCardButton[1]), kDisabledAction)
      << "nothing to write to yet";

  run.click(at::kNavRunLog[0], at::kNavRunLog[1]);
  shot = shots_dir() / "runlog.png";
  ASSERT_TRUE(wait_for_pixel(run, shot, 30, at::kNavRunLog[1], kAccentSoft, 20s))
      << "the run-log item is selected";
  EXPECT_TRUE(wait_for_shot(
      run, shot, [](const fs::path& s) { return run_log_lines(s) == 2; }, 20s))
      << "the start-up line and the update check's verdict";
  EXPECT_EQ(pixel(shot, at::kRunLogCardBottom[0], at::kRunLogCardBottom[1]), kBorder)
      << "the log card reaches down to the panel's margin";
  EXPECT_EQ(run.standard_error(), "");
}

// On a laptop at 150 % or 200 % the window is as large and as sharp as at 100 % on a plain
// screen: its size, its places and its text all scaled, and clicks land where things show.
TEST(DeskWindow, HighDpiDisplays) {
  // The scale is the dpi divided by 96: 144 / 96 = 1.5. The 100 % case has to stay first, because
  // the title height measured there is what the later cases are compared with.
  struct Case {
    const char* name;
    int dpi;
    double scale;
  } cases[] = {{"scale-1", 96, 1}, {"scale-1.5", 144, 1.5}, {"scale-2", 192, 2}};
  // The display is shared with the other tests. A failed ASSERT returns from the middle of the
  // loop, and the destructor still puts 96 back; being declared outside the loop, it runs after
  // the case's window is gone.
  struct DpiBack {
    ~DpiBack() { testing_support::set_display_dpi(*testing_support::test_display, 96); }
  } back;
  int title_height_at_one = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = [&](int units) { return at::scaled(units, c.scale); };
    // Set before the window starts, so that the client opens on a display that already has this
    // density.
    testing_support::set_display_dpi(*testing_support::test_display, c.dpi);
    WindowSandbox window;
    DesktopRun& run = window.start(c.name);
    fs::path shot = shots_dir() / (std::string("reinstall-") + c.name + ".png");
    ASSERT_TRUE(wait_for_pixel(run, shot, s(at::kFirstCardFill[0]), s(at::kFirstCardFill[1]),
                               kAccentSoft, 20s))
        << "the selected card";
    // The size grows with the scale: 1620x1080 at 1.5 and 2160x1440 at 2.
    EXPECT_EQ(run.inner_size(), std::to_string(s(1080)) + "x" + std::to_string(s(720)));
    EXPECT_EQ(pixel(shot, s(at::kBrandSquare[0]), s(at::kBrandSquare[1])), kAccent)
        << "brand square";
    // The line covers units 199 to 200. At 1.5 that is 298.5 to 300 in pixels, so a pixel at its
    // left edge could be half covered and of a mixed colour; the middle, 299.25, cuts to 299,
    // which lies wholly inside. At 1 and 2 the result is 199 and 399.
    int border = static_cast<int>((200 - 0.5) * c.scale);  // the 1-unit line's middle
    EXPECT_EQ(pixel(shot, border, s(400)), kBorder) << "the rail is 200 units wide";
    EXPECT_EQ(pixel(shot, s(200) + 1, s(400)), "f4f5f7");
    EXPECT_EQ(pixel(shot, s(at::kRailFill[0]), s(at::kRailFill[1])), kWhite);
    auto [top, bottom] =
        testing_support::inked_rows(shot, s(at::kTitleGlyphs[0]), s(at::kTitleGlyphs[1]),
                                    s(at::kTitleGlyphs[2]), s(at::kTitleGlyphs[3]));
    // Both rows have ink, hence the + 1. The tolerance of 2 pixels below leaves room for rounding:
    // a title 20 rows high at 100 % may be 28 to 32 rows high at 150 %.
    int title_height = bottom - top + 1;
    if (c.scale == 1) title_height_at_one = title_height;
    EXPECT_NEAR(title_height, title_height_at_one * c.scale, 2)
        << "the title's glyphs drawn at the scaled height";

    run.click(s(at::kDownloadOnly[0]), s(at::kDownloadOnly[1]));
    shot = shots_dir() / (std::string("download-") + c.name + ".png");
    EXPECT_TRUE(
        wait_for_pixel(run, shot, s(at::kStepMarks[0][0]), s(at::kStepMarks[0][1]), kGreen, 30s))
        << "仅下载 clicked at its scaled place ran the pull";
    EXPECT_EQ(run.standard_error(), "");
  }
}

// Download only ends as a download: its own step done, the others never asked for.
TEST(DeskWindow, DownloadOnlyEndsAsADownload) {
  WindowSandbox window(true);  // held Running for a few seconds
  DesktopRun& run = window.start("download-only");
  run.click(at::kNavRunLog[0], at::kNavRunLog[1]);
  fs::path log_before = shots_dir() / "runlog-before-download.png";
  ASSERT_TRUE(wait_for_shot(
      run, log_before, [](const fs::path& s) { return run_log_lines(s) == 2; }, 20s));
  run.click(at::kNavReinstall[0], at::kNavReinstall[1]);
  run.click(at::kDownloadOnly[0], at::kDownloadOnly[1]);
  fs::path shot = shots_dir() / "running.png";
  ASSERT_TRUE(wait_for_shot(run, shot, first_step_running, 20s))
      << pixel(shot, at::kStepMarks[0][0], at::kStepMarks[0][1]);
  for (int i = 1; i < 5; ++i)
    EXPECT_EQ(pixel(shot, at::kStepMarks[i][0], at::kStepMarks[i][1]), kWhite)
        << "row " << i << ": a download's own row only";

  shot = shots_dir() / "done.png";
  ASSERT_TRUE(wait_for_pixel(run, shot, at::kStepMarks[0][0], at::kStepMarks[0][1], kGreen, 60s));
  for (int i = 1; i < 5; ++i)
    EXPECT_EQ(pixel(shot, at::kStepMarks[i][0], at::kStepMarks[i][1]), kWhite) << "row " << i;
  EXPECT_EQ(pixel(shot, at::kPillDot[0], at::kPillDot[1]), kGreen) << "the pill reads 完成";
  EXPECT_TRUE(
      read_file_bytes(window.agent()) ==
      read_file_bytes(fs::path(std::getenv("DESK_BIN")).parent_path() / "embedded" / "corvane"))
      << "the agent that runs is the one the client carries";
  EXPECT_FALSE(fs::exists(window.sandbox.client_dir() / "corvane")) << "nothing written beside it";
  EXPECT_TRUE(read_file_bytes(window.sandbox.data_dir() / "images" / "win11-pro-x64.wim") ==
              testing_support::home_and_pro_image());
  EXPECT_FALSE(fs::exists(window.job())) << "nothing staged";

  run.click(at::kBackButton[0], at::kBackButton[1]);
  run.click(at::kNavRunLog[0], at::kNavRunLog[1]);
  shot = shots_dir() / "runlog-after-download.png";
  ASSERT_TRUE(wait_for_pixel(run, shot, 30, at::kNavRunLog[1], kAccentSoft, 20s));
  // The download's line, "SKU …", the command (maybe wrapped), "镜像已就绪…"; with no detail
  // line above the card now, the first line of the log moved up out of the box.
  EXPECT_GE(run_log_lines(shot), run_log_lines(log_before) - 1 + 4);
}

// The window's close button while a flow runs asks first; "继续运行" keeps it going, "停止并关闭"
// closes the window and ends the flow's agent with it.
TEST(DeskWindow, ClosingDuringAFlowAsksAndEndsTheAgent) {
  WindowSandbox window(true);
  window.sandbox.serve_image("win11-pro-x64", std::string(8 << 20, 'w'));  // about 20 s
  DesktopRun& run = window.start("close");
  fs::path shot = shots_dir() / "close-asked.png";
  ASSERT_TRUE(
      wait_for_pixel(run, shot, at::kFirstCardFill[0], at::kFirstCardFill[1], kAccentSoft, 20s));
  run.click(at::kDownloadOnly[0], at::kDownloadOnly[1]);
  ASSERT_TRUE(wait_for_shot(run, shot, first_step_running, 20s));
  run.request_close();
  ASSERT_TRUE(
      wait_for_pixel(run, shot, at::kStopAndClose[0], at::kStopAndClose[1] - 13, kRed, 20s));
  run.click(at::kKeepRunning[0], at::kKeepRunning[1]);
  ASSERT_TRUE(wait_for_pixel(run, shots_dir() / "close-kept.png", at::kStopAndClose[0],
                             at::kStopAndClose[1] - 13, kWhite, 20s))
      << "the question is gone: the step card shows there";
  EXPECT_FALSE(run.exit_status()) << "still open";
  fs::path agent = window.agent();
  auto agent_running = [&] {
    for (const auto& process : fs::directory_iterator("/proc")) {
      std::error_code none;
      if (fs::read_symlink(process.path() / "exe", none) == agent) return true;
    }
    return false;
  };
  EXPECT_TRUE(agent_running()) << "the download goes on";

  run.request_close();
  ASSERT_TRUE(
      wait_for_pixel(run, shot, at::kStopAndClose[0], at::kStopAndClose[1] - 13, kRed, 20s));
  run.click(at::kStopAndClose[0], at::kStopAndClose[1]);
  for (int i = 0; i < 200 && !run.exit_status(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(run.exit_status(), 0) << "the window closed";
  for (int i = 0; i < 200 && agent_running(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(agent_running()) << "the agent ended with the window";
}

// From a fresh data folder, "安装此系统" asks first; yes pulls the chosen edition from the
// console, stages it and schedules the restart: what this program did is green, what WinPE does
// after the restart is not.
TEST(DeskWindow, InstallPullsTheChosenEditionStagesItAndRestarts) {
  WindowSandbox window;
  fs::create_directory_symlink("/etc", window.sandbox.root() / "home" / "Desktop" / "settings");
  DesktopRun& run = window.start("install");
  fs::path shutdown_args = window.stubs / "shutdown.args";
  fs::path shot = shots_dir() / "confirm.png";
  ASSERT_TRUE(
      wait_for_pixel(run, shot, at::kFirstCardFill[0], at::kFirstCardFill[1], kAccentSoft, 20s));
  run.click(at::kFirstCardButton[0], at::kFirstCardButton[1]);
  ASSERT_TRUE(wait_for_pixel(run, shot, at::kConfirm[0] - 40, at::kConfirm[1], kRed, 20s));
  // "取消" first: nothing starts.
  run.click(at::kCancel[0], at::kCancel[1]);
  ASSERT_TRUE(wait_for_pixel(run, shots_dir() / "cancelled.png", at::kFirstCardFill[0],
                             at::kFirstCardFill[1], kAccentSoft, 20s));
  EXPECT_FALSE(fs::exists(window.sandbox.data_dir() / "images" / "win11-pro-x64.wim"))
      << "cancel starts nothing";
  run.click(at::kFirstCardButton[0], at::kFirstCardButton[1]);
  ASSERT_TRUE(wait_for_pixel(run, shot, at::kConfirm[0] - 40, at::kConfirm[1], kRed, 20s));
  run.click(at::kConfirm[0], at::kConfirm[1]);
  // A link on the desktop was not followed: asked before the wipe, the user goes on.
  fs::path asked = shots_dir() / "incomplete-backup.png";
  ASSERT_TRUE(wait_for_pixel(run, asked, at::kGoOnLosing[0], at::kGoOnLosing[1] - 13, kRed, 60s))
      << run.standard_error();
  EXPECT_FALSE(fs::exists(shutdown_args)) << "nothing restarted while it asks";
  run.click(at::kGoOnLosing[0], at::kGoOnLosing[1]);
  // What this program did is ticked; the restart and what WinPE does after it are not.
  fs::path done = shots_dir() / "confirm-done.png";
  ASSERT_TRUE(wait_for_pixel(run, done, at::kStepMarks[1][0], at::kStepMarks[1][1], kGreen, 60s))
      << run.standard_error();
  ASSERT_TRUE(wait_for_pixel(run, done, at::kPillDot[0], at::kPillDot[1], kGreen, 60s));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(pixel(done, at::kStepMarks[i][0], at::kStepMarks[i][1]), i < 2 ? kGreen : kPending)
        << "row " << i;
  }
  const std::string& image = testing_support::home_and_pro_image();
  EXPECT_TRUE(read_file_bytes(window.sandbox.data_dir() / "images" / "win11-pro-x64.wim") == image)
      << "pulled from the console";
  EXPECT_TRUE(read_file_bytes(window.sandbox.kit_root() / "images" / "win11-pro-x64.wim") == image)
      << "and staged";
  EXPECT_EQ(read_file_bytes(shutdown_args), "/r\n/t\n8\n/c\nHalvane: reboot to WinPE\n");
  std::string job = read_file_bytes(window.job());
  EXPECT_TRUE(testing_support::has(job, "\"confirm_wipe\": true"));
  // On this computer the ticked items went to the second disk first.
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(window.sandbox.second_disk() / "TarvikBackup"))
    backups.push_back(entry.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_file_bytes(backups[0] / "desktop" / "notes.txt"), "desktop notes\n");
  EXPECT_TRUE(fs::exists(backups[0] / "manifest.json"));
  EXPECT_TRUE(testing_support::has(job, "\"backup_dir\": \"" + backups[0].string() + "\"")) << job;
}

// The client with no download configured and an install ISO in the user's Downloads: the ISO's
// editions are found and shown selected; one installs from it (its SHA-256 shown to compare),
// with the install image taken out of the disc into the kit; another is written to a USB disk.
TEST(DeskWindow, AnIsoTheUserHasInstallsAndWritesAStick) {
  WindowSandbox window;
  window.image_path.clear();  // no DEFAULT_IMAGE_URL: nothing of the catalog can be downloaded
  fs::path downloads = window.sandbox.root() / "home" / "Downloads";
  fs::create_directories(downloads);
  ASSERT_NO_FATAL_FAILURE(
      testing_support::make_install_disc(downloads, "Win11_23H2_Chinese_Simplified_x64.iso"));
  fs::path iso = downloads / "Win11_23H2_Chinese_Simplified_x64.iso";
  const std::string& wim = testing_support::home_and_pro_image();

  DesktopRun& run = window.start("local-iso");
  // Found: the first card (Home, of the disc's group) can be installed.
  fs::path found = shots_dir() / "local-iso-found.png";
  ASSERT_TRUE(wait_for_pixel(run, found, at::kFirstCardButton[0] - 40, at::kFirstCardButton[1],
                             kAccent, 30s))
      << run.standard_error();
  EXPECT_EQ(pixel(found, 850, at::kFirstCardFill[1]), kAccentSoft) << "shown selected";
  run.click(at::kFirstCardButton[0], at::kFirstCardButton[1]);
  fs::path asked = shots_dir() / "local-iso-confirm.png";
  // Its checksum computed, the answer can be given.
  ASSERT_TRUE(wait_for_pixel(run, asked, at::kConfirm[0] - 60, at::kConfirm[1] + at::kChecksumLines,
                             kRed, 30s))
      << run.standard_error();
  run.click(at::kConfirm[0], at::kConfirm[1] + at::kChecksumLines);
  fs::path done = shots_dir() / "local-iso-done.png";
  ASSERT_TRUE(wait_for_pixel(run, done, at::kPillDot[0], at::kPillDot[1], kGreen, 60s))
      << run.standard_error();
  std::string sku = desk::local_sku(iso, 1);
  EXPECT_TRUE(read_file_bytes(window.sandbox.kit_root() / "images" / (sku + ".wim")) == wim)
      << "the disc's install image in the kit";
  auto state = nlohmann::json::parse(read_file_bytes(window.sandbox.data_dir() / "job_state.json"));
  EXPECT_EQ(state.value("image_sha256", ""), Sha256::hex(wim));
  EXPECT_EQ(state.value("image_source_sha256", ""), Sha256::hex(read_file_bytes(iso)));
  EXPECT_EQ(state.value("image_checked", ""), "given") << "the checksum the user was shown";
  EXPECT_EQ(read_file_bytes(window.stubs / "shutdown.args"),
            "/r\n/t\n8\n/c\nHalvane: reboot to WinPE\n");
  EXPECT_TRUE(testing_support::has(read_file_bytes(window.job()), "\"confirm_wipe\": true"));

  // Pro, the disc's second edition, onto the stick.
  run.click(at::kBackButton[0], at::kBackButton[1]);
  run.click(at::kNavUsb[0], at::kNavUsb[1]);
  fs::path usb = shots_dir() / "local-iso-usb.png";
  const auto& chip = at::kFirstDiskChipUnderTwoCards;
  ASSERT_TRUE(wait_for_pixel(run, usb, chip[0], chip[1], kFaintFill, 20s));
  run.click(chip[0], chip[1]);
  ASSERT_TRUE(wait_for_pixel(run, usb, at::kSecondCardButton[0] - 40, at::kSecondCardButton[1],
                             kAccent, 20s));
  run.click(at::kSecondCardButton[0], at::kSecondCardButton[1]);
  fs::path usb_asked = shots_dir() / "local-iso-usb-confirm.png";
  ASSERT_TRUE(wait_for_pixel(run, usb_asked, at::kUsbConfirm[0] - 60,
                             at::kUsbConfirm[1] + at::kChecksumLines, kRed, 30s));
  run.click(at::kUsbConfirm[0], at::kUsbConfirm[1] + at::kChecksumLines);
  fs::path usb_done = shots_dir() / "local-iso-usb-done.png";
  ASSERT_TRUE(wait_for_pixel(run, usb_done, at::kPillDot[0], at::kPillDot[1], kGreen, 60s))
      << run.standard_error();
  std::string stick = read_file_bytes(window.sandbox.stick());
  EXPECT_EQ(stick.substr((1u << 20) + 82, 8), "FAT32   ") << "a FAT32 volume at 1 MiB";
  auto written =
      nlohmann::json::parse(read_file_bytes(window.sandbox.data_dir() / "job_state.json"));
  EXPECT_EQ(written.value("image_sku", ""), desk::local_sku(iso, 2));
}

// The Usb screen writes nothing until a disk is chosen; the confirmation names it; yes pulls the
// chosen edition and writes it to that disk, read back, every row done, and this computer is
// neither restarted nor backed up.
TEST(DeskWindow, TheUsbScreenWritesTheChosenDisk) {
  WindowSandbox window;
  DesktopRun& run = window.start("usb");
  run.click(at::kNavUsb[0], at::kNavUsb[1]);
  fs::path shot = shots_dir() / "usb-chosen.png";
  ASSERT_TRUE(
      wait_for_pixel(run, shot, at::kFirstDiskChip[0], at::kFirstDiskChip[1], kFaintFill, 20s));
  run.click(at::kFirstDiskChip[0], at::kFirstDiskChip[1]);
  ASSERT_TRUE(
      wait_for_pixel(run, shot, at::kFirstDiskChip[0], at::kFirstDiskChip[1], kAccentSoft, 20s));
  // By the green channel red is dark and the muted grey of "先选择…" is not.
  EXPECT_GT(testing_support::dark_pixels(shot, at::kDiskErased[0], at::kDiskErased[1],
                                         at::kDiskErased[2], at::kDiskErased[3]),
            20)
      << "what the write erases, in red";
  ASSERT_TRUE(wait_for_pixel(run, shot, at::kFirstCardButton[0] - 40, at::kFirstCardButton[1],
                             kAccent, 20s));
  run.click(at::kFirstCardButton[0], at::kFirstCardButton[1]);
  fs::path asked = shots_dir() / "usb-confirm.png";
  ASSERT_TRUE(wait_for_pixel(run, asked, at::kUsbConfirm[0] - 60, at::kUsbConfirm[1], kRed, 20s));
  run.click(at::kUsbConfirm[0], at::kUsbConfirm[1]);
  fs::path done = shots_dir() / "usb-done.png";
  ASSERT_TRUE(wait_for_pixel(run, done, at::kPillDot[0], at::kPillDot[1], kGreen, 60s))
      << run.standard_error();
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(pixel(done, at::kUsbDoneMarks[i][0], at::kUsbDoneMarks[i][1]), kGreen) << "row " << i;
  std::string stick = read_file_bytes(window.sandbox.stick());
  ASSERT_EQ(stick.size(), testing_support::ClientSandbox::kStickBytes);
  EXPECT_EQ(stick.substr(510, 2), "\x55\xaa") << "a partition table";
  EXPECT_EQ(stick.substr((1u << 20) + 82, 8), "FAT32   ") << "a FAT32 volume at 1 MiB";
  EXPECT_FALSE(fs::exists(window.stubs / "shutdown.args")) << "this computer is not restarted";
  EXPECT_FALSE(fs::exists(window.job())) << "nor staged";
  EXPECT_FALSE(fs::exists(window.sandbox.second_disk() / "TarvikBackup")) << "nor backed up";
}

// A failure says what to do, and beneath it, smaller, the agent's own words.
TEST(DeskWindow, FailuresSayWhatToDo) {
  enum class Fault { NoImage, BootScriptFails };
  struct Case {
    const char* name;
    Fault fault;
    int red_row;
  } cases[] = {
      {"failed-download", Fault::NoImage, 0},
      {"failed-prepare", Fault::BootScriptFails, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowSandbox window;
    if (c.fault == Fault::BootScriptFails) {
      write_file_bytes(
          window.stubs / "powershell",
          std::string(kOverviewStandIn) +
              "printf '无法写入启动项\\r\\nBCD store locked: access denied\\r\\n'\nexit 1\n");
    } else {  // its checksum is there, the image not
      write_file_bytes(window.sandbox.files_dir() / "missing.wim.sha256", std::string(64, 'a'));
      window.image_path = "/files/missing.wim";
    }
    DesktopRun& run = window.start(c.name);
    if (c.fault != Fault::NoImage) {
      run.click(at::kFirstCardButton[0], at::kFirstCardButton[1]);
      ASSERT_TRUE(wait_for_pixel(run, shots_dir() / "x.png", at::kConfirm[0] - 40, at::kConfirm[1],
                                 kRed, 20s));
      run.click(at::kConfirm[0], at::kConfirm[1]);
    } else {
      run.click(at::kDownloadOnly[0], at::kDownloadOnly[1]);
    }
    fs::path shot = shots_dir() / (std::string(c.name) + ".png");
    ASSERT_TRUE(wait_for_pixel(run, shot, at::kFailedStepMarks[c.red_row][0],
                               at::kFailedStepMarks[c.red_row][1], kRed, 60s));
    // A download's rows are its own only.
    for (int i = c.red_row + 1; i < 5; ++i) {
      EXPECT_EQ(pixel(shot, at::kFailedStepMarks[i][0], at::kFailedStepMarks[i][1]),
                c.fault == Fault::NoImage ? kWhite : kPending)
          << "row " << i;
    }
    auto ink = [&](const int(&box)[4], int level) {
      return testing_support::dark_pixels(shot, box[0], box[1], box[2], box[3], level);
    };
    EXPECT_GT(ink(at::kFailureSentence, 100), 100) << "what to do, in dark text";
    EXPECT_GT(ink(at::kFailureReason, 160), 150) << "the agent's words beneath, in grey";
    EXPECT_EQ(ink(at::kFailureReason, 100), 0) << "smaller and muted, not the sentence's ink";
  }
}

// Nothing says where the editions' images come from (a user who double-clicks the program with
// no catalog): each card says so, and nothing can be started that would only leave placeholders.
TEST(DeskWindow, AnEditionWithoutASourceSaysSo) {
  WindowSandbox window;
  window.image_path.clear();
  DesktopRun& run = window.start("no-source");
  fs::path shot = shots_dir() / "no-source.png";
  ASSERT_TRUE(wait_for_pixel(run, shot, at::kFirstCardButton[0] - 40, at::kFirstCardButton[1],
                             kDisabledAction, 20s))
      << "安装此系统 is disabled";
  EXPECT_GT(testing_support::dark_pixels(shot, at::kFirstCardLine[0], at::kFirstCardLine[1],
                                         at::kFirstCardLine[2], at::kFirstCardLine[3], 110),
            30)
      << "the card's line says why, in red";
  run.click(at::kFirstCardButton[0], at::kFirstCardButton[1]);
  run.click(at::kDownloadOnly[0], at::kDownloadOnly[1]);
  EXPECT_TRUE(wait_for_pixel(run, shots_dir() / "no-source-after.png", at::kFirstCardFill[0],
                             at::kFirstCardFill[1], kAccentSoft, 20s))
      << "no dialog, no flow";
  EXPECT_FALSE(fs::exists(window.sandbox.data_dir() / "images" / "win11-pro-x64.wim"));
  EXPECT_FALSE(fs::exists(window.job()));
}

// A restart that cannot be scheduled: the window says the disk will not be erased, and the job
// file says so too.
TEST(DeskWindow, AFailedRestartLeavesNoWipeArmed) {
  WindowSandbox window;
  write_file_bytes(window.stubs / "shutdown.exit", "1");
  DesktopRun& run = window.start("restart-failed");
  ASSERT_TRUE(wait_for_pixel(run, shots_dir() / "restart-failed-idle.png", at::kConfirm[0] - 40,
                             at::kConfirm[1], kWhite, 20s));
  for (std::size_t i = 0; i < 5; ++i) {  // no backup: the question of what it left out aside
    run.click(at::kBackupItems[i][0], at::kBackupItems[i][1]);
  }
  run.click(at::kFirstCardButton[0], at::kFirstCardButton[1]);
  ASSERT_TRUE(wait_for_pixel(run, shots_dir() / "restart-failed-confirm.png", at::kConfirm[0] - 40,
                             at::kConfirm[1], kRed, 20s));
  run.click(at::kConfirm[0], at::kConfirm[1]);
  fs::path shot = shots_dir() / "restart-failed.png";
  ASSERT_TRUE(
      wait_for_pixel(run, shot, at::kFailedStepMarks[2][0], at::kFailedStepMarks[2][1], kRed, 60s))
      << run.standard_error();
  EXPECT_GT(testing_support::dark_pixels(shot, at::kFailureSentence[0], at::kFailureSentence[1],
                                         at::kFailureSentence[2], at::kFailureSentence[3], 100),
            200)
      << "没能安排重启，磁盘不会被清除…";
  std::string job = read_file_bytes(window.job());
  EXPECT_TRUE(testing_support::has(job, "\"confirm_wipe\": false")) << job;
}

// A computer with one disk (most laptops): the screen and the confirmation say so before the
// wipe is confirmed, with a way to look again; the install goes on without the backup only when
// the user ticks that choice.
TEST(DeskWindow, OneDiskSaysSoBeforeTheConfirmation) {
  WindowSandbox window;
  window.env["CORVANE_VOLUMES"] = "";  // no volume the install leaves alone
  DesktopRun& run = window.start("one-disk");
  fs::path shot = shots_dir() / "one-disk.png";
  // Red is dark in the green channel; the grey of a found place is not.
  auto red_ink = [](const fs::path& s) {
    return testing_support::dark_pixels(s, at::kPlaceRow[0], at::kPlaceRow[1], at::kPlaceRow[2],
                                        at::kPlaceRow[3], 100);
  };
  ASSERT_TRUE(wait_for_shot(
      run, shot, [&](const fs::path& s) { return red_ink(s) > 50; }, 20s))
      << "the screen says it under the backup row";
  EXPECT_EQ(pixel(shot, at::kPlaceRefresh[0], at::kPlaceRefresh[1]), kFaintFill) << "刷新";
  run.click(at::kFirstCardButton[0], at::kFirstCardButton[1]);
  shot = shots_dir() / "one-disk-confirm.png";
  ASSERT_TRUE(wait_for_pixel(run, shot, at::kOneDiskConfirm[0] - 40, at::kOneDiskConfirm[1],
                             kDisabledAction, 20s))
      << "the wipe cannot be confirmed as it stands";
  EXPECT_GT(testing_support::dark_pixels(shot, at::kOneDiskMessage[0], at::kOneDiskMessage[1],
                                         at::kOneDiskMessage[2], at::kOneDiskMessage[3], 100),
            50)
      << "the message, in red";
  run.click(at::kOneDiskConfirm[0], at::kOneDiskConfirm[1]);
  EXPECT_FALSE(fs::exists(window.sandbox.data_dir() / "images" / "win11-pro-x64.wim"))
      << "a click on the disabled answer starts nothing";
  run.click(at::kWithoutBackup[0], at::kWithoutBackup[1]);
  shot = shots_dir() / "one-disk-chosen.png";
  ASSERT_TRUE(
      wait_for_pixel(run, shot, at::kOneDiskConfirm[0] - 40, at::kOneDiskConfirm[1], kRed, 20s))
      << "going on without the backup is the user's explicit choice";
  run.click(at::kOneDiskConfirm[0], at::kOneDiskConfirm[1]);
  fs::path done = shots_dir() / "one-disk-done.png";
  ASSERT_TRUE(wait_for_pixel(run, done, at::kPillDot[0], at::kPillDot[1], kGreen, 60s))
      << run.standard_error();
  std::string job = read_file_bytes(window.job());
  EXPECT_TRUE(testing_support::has(job, "\"confirm_wipe\": true")) << job;
  EXPECT_FALSE(testing_support::has(job, "backup_dir")) << "nothing was backed up: " << job;
}

// A long download shows in the window: a bar, the bytes, the rate and the time left; 停止 ends
// the agent, and what it downloaded stays for the next pull.
TEST(DeskWindow, ADownloadShowsWhereItIsAndStops) {
  WindowSandbox window;
  window.sandbox.serve_image("win11-pro-x64", std::string(8 << 20, 'w'));  // about 20 s
  window.image_path = "/paced/win11-pro-x64.wim";
  DesktopRun& run = window.start("progress");
  ASSERT_TRUE(wait_for_pixel(run, shots_dir() / "progress-idle.png", at::kFirstCardFill[0],
                             at::kFirstCardFill[1], kAccentSoft, 20s));
  run.click(at::kDirectEngine[0], at::kDirectEngine[1]);  // one connection: it takes its time
  run.click(at::kDownloadOnly[0], at::kDownloadOnly[1]);
  fs::path shot = shots_dir() / "progress.png";
  ASSERT_TRUE(wait_for_shot(run, shots_dir() / "progress-running.png", first_step_running, 30s))
      << "the download runs";
  ASSERT_TRUE(wait_for_pixel(run, shot, at::kProgressBar[0], at::kProgressBar[1], kAccent, 30s))
      << "the bar fills as the bytes come";
  EXPECT_GT(testing_support::dark_pixels(shot, at::kProgressText[0], at::kProgressText[1],
                                         at::kProgressText[2], at::kProgressText[3], 160),
            200)
      << "bytes, rate and time left";
  fs::path partial = window.sandbox.data_dir() / "images" / "win11-pro-x64.wim.part";
  // The partial's record names what is on the disk once a checkpoint was made.
  for (int i = 0; i < 100 && !fs::exists(partial.string() + ".json"); ++i)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(wait_for_pixel(run, shots_dir() / "progress-before-stop.png", at::kStop[0] - 25,
                             at::kStop[1], kFaintFill, 20s))
      << "停止 is there";
  run.click(at::kStop[0], at::kStop[1]);
  shot = shots_dir() / "stopped.png";
  ASSERT_TRUE(wait_for_pixel(run, shot, at::kFailedStepMarks[0][0], at::kFailedStepMarks[0][1],
                             kAmber, 20s))
      << "the step reads 已停止";
  std::string listed;
  std::error_code none;
  for (const auto& entry : fs::directory_iterator(partial.parent_path(), none))
    listed += entry.path().filename().string() + " ";
  EXPECT_TRUE(fs::exists(partial) && fs::exists(partial.string() + ".json"))
      << "the partial stays for the next pull: " << listed;
  EXPECT_FALSE(fs::exists(window.sandbox.data_dir() / "images" / "win11-pro-x64.wim"));
}

// A newer release shows above the overview with its version and a button that opens its page in
// the browser (xdg-open's stand-in records what it was given).
TEST(DeskWindow, ANewerReleaseShowsWithItsPage) {
  WindowSandbox window;
  window.sandbox.console().http().Get(
      std::string("/newer") + std::string(wire::kClientReleasePath),
      [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"version":"0.3.0","url":"https://downloads.example/desk.exe"})",
                             "application/json");
      });
  window.console_path = "/newer";
  testing_support::write_recording_stub(window.stubs / "xdg-open");
  DesktopRun& run = window.start("newer");
  fs::path shot = shots_dir() / "update-notice.png";
  ASSERT_TRUE(
      wait_for_pixel(run, shot, at::kOpenDownloadPage[0], at::kOpenDownloadPage[1], kAccent, 20s))
      << "the notice and its button";
  EXPECT_EQ(pixel(shot, at::kUpdateBadge[0], at::kUpdateBadge[1]), kRed) << "the rail's badge";
  run.click(at::kOpenDownloadPage[0], at::kOpenDownloadPage[1]);
  fs::path opened = window.stubs / "xdg-open.args";
  for (int i = 0; i < 100 && !fs::exists(opened); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(read_file_bytes(opened), "https://downloads.example/desk.exe\n");
}

// The window's first frame comes at once, whatever PowerShell takes (held here until the test
// lets it answer, at most a minute): the overview says it is being read, then fills.
TEST(DeskWindow, TheFirstFrameDoesNotWaitForTheOverview) {
  WindowSandbox window;
  fs::path go = window.sandbox.root() / "answer-now";
  fs::path answered = window.sandbox.root() / "answered";
  write_file_bytes(window.stubs / "powershell",
                   "#!/bin/sh\nif [ \"$2\" = -Command ]; then i=0; while [ ! -e '" + go.string() +
                       "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; touch '" +
                       answered.string() + "'; fi\n" + std::string(kOverviewStandIn).substr(10));
  DesktopRun& run = window.start("slow-overview");
  fs::path shot = shots_dir() / "overview-reading.png";
  ASSERT_TRUE(
      wait_for_pixel(run, shot, at::kFirstCardFill[0], at::kFirstCardFill[1], kAccentSoft, 20s));
  EXPECT_FALSE(fs::exists(answered)) << "the window drew before PowerShell answered";
  auto tail = [](const fs::path& s) {
    return testing_support::dark_pixels(s, at::kFirstValueTail[0], at::kFirstValueTail[1],
                                        at::kFirstValueTail[2], at::kFirstValueTail[3]);
  };
  EXPECT_EQ(tail(shot), 0) << "正在读取… is short";
  write_file_bytes(go, "");
  shot = shots_dir() / "overview-filled.png";
  EXPECT_TRUE(wait_for_shot(
      run, shot, [&](const fs::path& s) { return tail(s) > 50; }, 20s))
      << "filled once the answer came";
  EXPECT_TRUE(fs::exists(answered));
}

// Quick clicks, each coming from outside the window, its press and release at once and the
// pointer gone again before the window's next frame: none is lost.
TEST(DeskWindow, QuickTapsAreNeverLost) {
  WindowSandbox window;
  DesktopRun& run = window.start("taps");
  fs::path shot = shots_dir() / "taps.png";
  ASSERT_TRUE(
      wait_for_pixel(run, shot, at::kFirstCardFill[0], at::kFirstCardFill[1], kAccentSoft, 20s));
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE("tap " + std::to_string(i));
    // The window idle first: its start-up frames and the last tap's frames are over.
    std::this_thread::sleep_for(i == 0 ? 1500ms : 300ms);
    bool second = i % 2 == 0;
    run.tap(second ? at::kSecondTab[0] : at::kFirstTabFill[0],
            second ? at::kSecondTab[1] : at::kFirstTabFill[1]);
    int x = second ? at::kSecondTab[0] + 60 : at::kFirstTabFill[0];
    ASSERT_TRUE(wait_for_pixel(run, shot, x, at::kFirstTabFill[1], kWhite, 10s))
        << "the tapped tab is chosen" << run.standard_error();
  }
}

TEST(DeskWindow, FontsAndTheDisplay) {
  struct Case {
    const char* name;
    std::function<void(WindowSandbox&)> fonts;  // XDG_DATA_DIRS and what it holds
    std::string warning;
    bool chinese;
  } cases[] = {
      {"no-font",
       [](WindowSandbox& w) {
         // The folder exists but is empty, and it is the only one named, so the fonts installed on
         // the machine are not looked at.
         fs::create_directories(w.sandbox.root() / "no-fonts");
         w.env["XDG_DATA_DIRS"] = (w.sandbox.root() / "no-fonts").string();
       },
       "tarvik-desk: no CJK font found; Chinese will tofu\n", false},
      {"broken-font-skipped",  // a broken font first: skipped, the next one serves
       [](WindowSandbox& w) {
         fs::path fonts = w.sandbox.root() / "fonts";
         // 4096 bytes of 'x' under a font's name: the file is found, but it is no font. The good
         // one stands under the Noto name though its content is WenQuanYi's, so that font must be
         // installed on the machine that runs the test; copy_file throws if it is not.
         write_file_bytes(fonts / "fonts" / "truetype" / "wqy" / "wqy-microhei.ttc",
                          std::string(4096, 'x'));
         fs::create_directories(fonts / "fonts" / "opentype" / "noto");
         fs::copy_file("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                       fonts / "fonts" / "opentype" / "noto" / "NotoSansCJK-Regular.ttc");
         w.env["XDG_DATA_DIRS"] = fonts.string();
       },
       "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowSandbox window;
    c.fonts(window);
    DesktopRun& run = window.start(c.name);
    fs::path shot = shots_dir() / (std::string(c.name) + ".png");
    ASSERT_TRUE(
        wait_for_pixel(run, shot, at::kFirstCardFill[0], at::kFirstCardFill[1], kAccentSoft, 20s));
    // The whole text is compared, so the broken font must be passed over without a word, and the
    // missing one reported exactly once.
    EXPECT_EQ(run.standard_error(), c.warning);
    EXPECT_EQ(testing_support::dark_pixels(shot, at::kTitle[0], at::kTitle[1], at::kTitle[2],
                                           at::kTitle[3]) > 600,
              c.chinese);
  }
  WindowSandbox window;  // no display at all
  // The client is expected to end by itself here, so it is run as a plain process and not through
  // start(), which is for a window that opens.
  testing_support::ProcessOptions options{window.env, window.sandbox.work_dir()};
  auto result = testing_support::run_process({window.client.string()}, options);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(result.err.starts_with("Error: ui: ")) << result.err;
}

// A worker's message shows at once, without any input: the worker wakes the idle window.
TEST(DeskWindow, AnUpdateVerdictShowsWithoutInput) {
  WindowSandbox window;
  // Another version at each answer: the same answer again would add no line.
  auto answers = std::make_shared<std::atomic<int>>(0);
  window.sandbox.console().http().Get(
      std::string("/slow-console") + std::string(wire::kClientReleasePath),
      [answers](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(1500ms);
        response.set_content(R"({"version":"0.3.)" + std::to_string(++*answers) + R"("})",
                             "application/json");
      });
  window.console_path = "/slow-console";
  DesktopRun& run = window.start("update");
  run.click(at::kNavRunLog[0], at::kNavRunLog[1]);
  fs::path shot = shots_dir() / "update-first.png";
  ASSERT_TRUE(wait_for_shot(
      run, shot, [](const fs::path& s) { return run_log_lines(s) == 2; }, 20s))
      << "the first check's verdict";
  run.click(at::kCheckForUpdates[0], at::kCheckForUpdates[1]);  // the pointer leaves at once
  shot = shots_dir() / "update-second.png";
  EXPECT_TRUE(wait_for_shot(
      run, shot, [](const fs::path& s) { return run_log_lines(s) == 3; }, 20s))
      << "the second verdict is in the run log, no input since the click";
}

// Everything outside at its worst at once: 64 groups with long names (the most a catalog may
// hold), release notes of 50,000 distinct characters from the console, and a half-written agent
// an earlier run left. The window stays whole and every group reachable.
TEST(DeskWindow, HostileInputsLeaveTheWindowWhole) {
  WindowSandbox window;
  std::string catalog = R"({"editions": [)";
  for (int group = 0; group < 64; ++group) {
    std::string name = group % 2 == 0
                           ? "Windows Server 20" + std::to_string(10 + group) + " Datacenter"
                           : "组" + std::to_string(group) + " 很长很长很长的版本系列名称";
    for (int edition = 0; edition < 3; ++edition) {
      catalog += std::string(group + edition == 0 ? "" : ",") + R"({"group": ")" + name +
                 R"(", "name": "版本)" + std::to_string(edition) + R"(", "sku": "s)" +
                 std::to_string(group) + "-" + std::to_string(edition) + R"(", "arch": "64位"})";
    }
  }
  write_file_bytes(window.sandbox.client_dir() / "catalog.json", catalog + "]}");
  window.serve_hostile_release_notes();
  fs::path stale = window.sandbox.client_dir() / "corvane.0123456789abcdef.tmp";
  write_file_bytes(stale, "half an agent");
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // A stick whose name is long: the line beneath the disks says it whole.
  fs::path long_named = window.sandbox.root() / (std::string(90, 'n') + ".img");
  fs::copy_file(window.sandbox.stick(), long_named);
  window.env["CORVANE_TEST_USB_DISKS"] = long_named.string();

  DesktopRun& run = window.start("hostile");
  // The release is newer: its notice stands above the overview, and all below it lower.
  auto down = [](const int(&place)[2]) { return place[1] + at::kUpdateNoticeHeight; };
  fs::path shot = shots_dir() / "many-groups.png";
  ASSERT_TRUE(
      wait_for_pixel(run, shot, at::kFirstCardFill[0], down(at::kFirstCardFill), kAccentSoft, 20s));
  EXPECT_FALSE(fs::exists(stale)) << "what an earlier run left half-written is gone";
  EXPECT_EQ(pixel(shot, at::kFirstTabFill[0], down(at::kFirstTabFill)), kWhite)
      << "the first group chosen";
  run.click(at::kTabsForward[0], down(at::kTabsForward));
  shot = shots_dir() / "many-groups-scrolled.png";
  ASSERT_TRUE(
      wait_for_pixel(run, shot, at::kFirstTabFill[0], down(at::kFirstTabFill), kTabBar, 20s))
      << "the next groups shown";
  run.click(at::kFirstTabFill[0], down(at::kFirstTabFill));
  ASSERT_TRUE(wait_for_pixel(run, shot, at::kFirstTabFill[0], down(at::kFirstTabFill), kWhite, 20s))
      << "a group beyond the first ones can be chosen";

  run.click(at::kNavUsb[0], at::kNavUsb[1]);
  shot = shots_dir() / "long-disk-name.png";
  ASSERT_TRUE(wait_for_pixel(run, shot, 30, 142, kAccentSoft, 20s)) << "the USB item is selected";
  const auto& chip = at::kFirstDiskChipUnderThreeCards;
  ASSERT_TRUE(wait_for_pixel(run, shot, chip[0], chip[1], kFaintFill, 20s));
  run.click(chip[0], chip[1]);
  ASSERT_TRUE(wait_for_pixel(run, shot, chip[0], chip[1], kAccentSoft, 20s));
  const auto& below = at::kLineBelowThreeCards;
  EXPECT_TRUE(wait_for_shot(
      run, shot,
      [&](const fs::path& s) {
        return testing_support::text_lines(s, below[0], below[1], below[2], below[3]) == 2;
      },
      20s))
      << "what the write erases, wrapped whole onto a second line";

  run.click(at::kNavRunLog[0], at::kNavRunLog[1]);
  shot = shots_dir() / "release-notes-of-50000-characters.png";
  // The notes are a block of their own in the muted grey, indented beside a bar.
  auto notes_lines = [](const fs::path& s) {
    return testing_support::text_lines(s, at::kRunLogCard[0] + 16, at::kRunLogCard[1],
                                       at::kRunLogCard[2] - 16, at::kRunLogCard[3], 150);
  };
  // The log opens at its end, its newest entry shown: the scroll bar's grab at the bottom.
  auto grab_at_end = [](const fs::path& s) {
    return pixel(s, at::kRunLogScrollEnd[0], at::kRunLogScrollEnd[1]) == kScrollGrab;
  };
  ASSERT_TRUE(wait_for_shot(
      run, shot,
      [&](const fs::path& s) {
        return pixel(s, at::kRunLogCardBottom[0], at::kRunLogCardBottom[1]) == kBorder &&
               notes_lines(s) > 10 && grab_at_end(s);
      },
      20s))
      << "the notes drawn, their end shown";
  EXPECT_EQ(pixel(shot, at::kBrandSquare[0], at::kBrandSquare[1]), kAccent);
  EXPECT_EQ(pixel(shot, at::kRailFill[0], at::kRailFill[1]), kWhite);
  EXPECT_GT(testing_support::dark_pixels(shot, at::kTitle[0], at::kTitle[1], at::kTitle[2],
                                         at::kTitle[3]),
            250)
      << "the labels are still drawn";
  EXPECT_GT(testing_support::dark_pixels(shot, 256, 150, 780, 400, 150), 5000) << "and the notes";

  // Every line keeps within the card's padding.
  EXPECT_EQ(testing_support::dark_pixels(shot, at::kRunLogPadding[0], at::kRunLogPadding[1],
                                         at::kRunLogPadding[2], at::kRunLogPadding[3], 150),
            0);
  // Scrolled back, it stays there.
  run.scroll(500, 400, -5);
  shot = shots_dir() / "release-notes-scrolled-back.png";
  ASSERT_TRUE(wait_for_shot(
      run, shot, [&](const fs::path& s) { return notes_lines(s) > 10 && !grab_at_end(s); }, 20s));
  EXPECT_EQ(testing_support::dark_pixels(shot, at::kRunLogPadding[0], at::kRunLogPadding[1],
                                         at::kRunLogPadding[2], at::kRunLogPadding[3], 150),
            0);
  EXPECT_EQ(run.standard_error(), "");
}

}  // namespace

namespace {

// pnputil's stand-in: records its arguments and adds the driver.
void write_pnputil(const fs::path& stubs) {
  write_file_bytes(stubs / "pnputil", "#!/bin/sh\necho \"$@\" >> \"$0.runs\"\n");
  fs::permissions(stubs / "pnputil", fs::perms::owner_all);
}

}  // namespace

// From the card of the backup found to the restore's start: 恢复, the backup chosen on its
// screen, 开始恢复, and the question's 恢复.
void restore_from_the_card(DesktopRun& run, const fs::path& shot) {
  ASSERT_TRUE(wait_for_pixel(run, shot, at::kBackupCard[0], at::kBackupCard[1], kAccentSoft, 20s))
      << "the card above the overview";
  run.click(at::kBackupCardRestore[0], at::kBackupCardRestore[1]);
  ASSERT_TRUE(
      wait_for_pixel(run, shot, at::kFirstBackupRow[0], at::kFirstBackupRow[1], kAccentSoft, 20s))
      << "the backup found is chosen";
  run.click(at::kStartRestore[0], at::kStartRestore[1]);
  ASSERT_TRUE(
      wait_for_pixel(run, shot, at::kRestoreConfirm[0], at::kRestoreConfirm[1], kAccent, 20s))
      << "the question before the restore";
  run.click(at::kRestoreConfirm[0], at::kRestoreConfirm[1]);
}

// After the reinstall the window offers the backup it finds at the top; 恢复 opens the 恢复备份
// screen with it chosen, the question says what comes back, and the result lists it; the card
// is gone then.
TEST(DeskWindow, ABackupFoundIsOfferedAndRestored) {
  WindowSandbox window;
  write_found_backup(window.sandbox, "PC-01");
  write_pnputil(window.stubs);
  window.env["COMPUTERNAME"] = "PC-01";
  fs::path home = window.sandbox.root() / "home";
  write_file_bytes(home / ".config" / "google-chrome" / "Default" / "Bookmarks", "{\"new\": 1}");
  DesktopRun& run = window.start("restore");
  fs::path shot = shots_dir() / "restore-card.png";
  ASSERT_TRUE(wait_for_pixel(run, shot, at::kBackupCard[0], at::kBackupCard[1], kAccentSoft, 20s))
      << "the card above the overview";
  EXPECT_EQ(pixel(shot, at::kBackupCardRestore[0], at::kBackupCardRestore[1]), kAccent);

  run.click(at::kBackupCardRestore[0], at::kBackupCardRestore[1]);
  shot = shots_dir() / "restore-screen.png";
  ASSERT_TRUE(wait_for_pixel(run, shot, 30, at::kNavRestore[1], kAccentSoft, 20s))
      << "the 恢复备份 item is selected";
  EXPECT_TRUE(
      wait_for_pixel(run, shot, at::kFirstBackupRow[0], at::kFirstBackupRow[1], kAccentSoft, 20s))
      << "the backup found is chosen";

  run.click(at::kStartRestore[0], at::kStartRestore[1]);
  shot = shots_dir() / "restore-question.png";
  ASSERT_TRUE(
      wait_for_pixel(run, shot, at::kRestoreConfirm[0], at::kRestoreConfirm[1], kAccent, 20s))
      << "the question before the restore";
  run.click(at::kRestoreConfirm[0], at::kRestoreConfirm[1]);
  shot = shots_dir() / "restore-done.png";
  ASSERT_TRUE(wait_for_pixel(run, shot, at::kPillDot[0], at::kPillDot[1], kGreen, 60s))
      << "the pill reads 完成";
  EXPECT_EQ(read_file_bytes(home / "Desktop" / "to do.txt"), "to do\n");
  EXPECT_EQ(read_file_bytes(home / "Documents" / "报告 2026.txt"), "中文内容\n");
  fs::path profile = home / ".config" / "google-chrome" / "Default";
  EXPECT_EQ(read_file_bytes(profile / "Bookmarks"), "{\"roots\": \"before\"}");
  EXPECT_EQ(read_file_bytes(profile / "Bookmarks.tarvik-old"), "{\"new\": 1}");
  EXPECT_TRUE(
      read_file_bytes(window.stubs / "pnputil.runs")
          .starts_with("/add-driver " + (window.sandbox.second_disk() / "TarvikBackup").string()))
      << "the driver offered to the system";

  run.click(at::kNavReinstall[0], at::kNavReinstall[1]);
  shot = shots_dir() / "restore-card-gone.png";
  EXPECT_TRUE(
      wait_for_pixel(run, shot, at::kFirstCardFill[0], at::kFirstCardFill[1], kAccentSoft, 20s))
      << "restored: no card above the overview, the picker where it always is";
  EXPECT_EQ(run.standard_error(), "");
}

// 不再提示 takes the card away, and it stays away when the window opens again.
TEST(DeskWindow, ABackupDismissedIsOfferedNoMore) {
  WindowSandbox window;
  write_found_backup(window.sandbox, "PC-01");
  window.env["COMPUTERNAME"] = "PC-01";
  {
    DesktopRun& run = window.start("restore-dismiss");
    fs::path shot = shots_dir() / "restore-card-dismiss.png";
    ASSERT_TRUE(
        wait_for_pixel(run, shot, at::kBackupCard[0], at::kBackupCard[1], kAccentSoft, 20s));
    run.click(at::kBackupCardDismiss[0], at::kBackupCardDismiss[1]);
    EXPECT_TRUE(
        wait_for_pixel(run, shot, at::kFirstCardFill[0], at::kFirstCardFill[1], kAccentSoft, 20s));
    // The agent has recorded it once its record is there.
    for (int i = 0; i < 2000 && !fs::exists(window.sandbox.data_dir() / "settled_backups.json");
         ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(window.sandbox.data_dir() / "settled_backups.json"));
  }
  window.run.reset();
  DesktopRun& again = window.start("restore-dismissed");
  fs::path shot = shots_dir() / "restore-card-dismissed.png";
  ASSERT_TRUE(
      wait_for_pixel(again, shot, at::kFirstCardFill[0], at::kFirstCardFill[1], kAccentSoft, 20s));
  // The list has come when the Restore screen shows the backup (the card would have come first).
  again.click(at::kNavRestore[0], at::kNavRestore[1]);
  ASSERT_TRUE(wait_for_pixel(again, shot, at::kFirstBackupRow[0], at::kFirstBackupRow[1],
                             kAccentSoft, 20s));
  again.click(at::kNavReinstall[0], at::kNavReinstall[1]);
  EXPECT_TRUE(
      wait_for_pixel(again, shot, at::kFirstCardFill[0], at::kFirstCardFill[1], kAccentSoft, 20s));
  EXPECT_NE(pixel(shot, at::kBackupCard[0], at::kBackupCard[1]), kAccentSoft) << "no card";
}

// Six backups found: the list shows four rows and scrolls to the rest, the items and buttons
// below it in their places; the oldest, chosen at the end of the list, is the one restored.
TEST(DeskWindow, ManyBackupsScrollAndTheOldestIsChosen) {
  WindowSandbox window;
  window.env["COMPUTERNAME"] = "PC-01";
  for (int day = 15; day <= 20; ++day)
    write_found_backup(window.sandbox, "PC-01", "202612" + std::to_string(day) + "T101500Z");
  DesktopRun& run = window.start("restore-many");
  fs::path shot = shots_dir() / "restore-many.png";
  ASSERT_TRUE(wait_for_pixel(run, shot, at::kBackupCard[0], at::kBackupCard[1], kAccentSoft, 20s))
      << "the newest is offered";
  run.click(at::kBackupCardRestore[0], at::kBackupCardRestore[1]);
  shot = shots_dir() / "restore-many-list.png";
  ASSERT_TRUE(wait_for_pixel(run, shot, 30, at::kNavRestore[1], kAccentSoft, 20s))
      << "the 恢复备份 item is selected";
  ASSERT_TRUE(
      wait_for_pixel(run, shot, at::kFirstBackupRow[0], at::kFirstBackupRow[1], kAccentSoft, 20s))
      << "the newest, chosen, on top";
  EXPECT_EQ(pixel(shot, at::kStartRestoreBelowFour[0], at::kStartRestoreBelowFour[1]), kAccent)
      << "four rows shown, 开始恢复 right below them";

  run.scroll(at::kFourthBackupRow[0], at::kFourthBackupRow[1], 10);
  shot = shots_dir() / "restore-many-scrolled.png";
  ASSERT_TRUE(
      wait_for_pixel(run, shot, at::kFirstBackupRow[0], at::kFirstBackupRow[1], kWhite, 20s))
      << "scrolled: the newest out of sight above";
  run.click(at::kFourthBackupRow[0], at::kFourthBackupRow[1]);
  shot = shots_dir() / "restore-many-oldest.png";
  ASSERT_TRUE(
      wait_for_pixel(run, shot, at::kFourthBackupRow[0], at::kFourthBackupRow[1], kAccentSoft, 20s))
      << "the last row, scrolled into sight, chosen";
  run.click(at::kStartRestoreBelowFour[0], at::kStartRestoreBelowFour[1]);
  ASSERT_TRUE(
      wait_for_pixel(run, shot, at::kRestoreConfirm[0], at::kRestoreConfirm[1], kAccent, 20s))
      << "the question before the restore";
  run.click(at::kRestoreConfirm[0], at::kRestoreConfirm[1]);
  shot = shots_dir() / "restore-many-done.png";
  ASSERT_TRUE(wait_for_pixel(run, shot, at::kPillDot[0], at::kPillDot[1], kGreen, 60s))
      << "the pill reads 完成";
  auto settled = nlohmann::json::parse(
      read_file_bytes(window.sandbox.data_dir() / "settled_backups.json"))["backups"];
  ASSERT_EQ(settled.size(), 1u) << settled.dump();
  EXPECT_EQ(settled[0]["created_at"], "2026-12-15T10:15:00Z") << "the oldest restored";
  EXPECT_EQ(settled[0]["how"], "restored");
}

// A restore shows where it stands with 停止 beside; 停止 ends the agent (here while the driver is
// offered) and the screen says it did not finish.
TEST(DeskWindow, ARestoreShowsWhereItIsAndStops) {
  WindowSandbox window;
  write_found_backup(window.sandbox, "PC-01");
  window.env["COMPUTERNAME"] = "PC-01";
  // pnputil's stand-in answers only once the agent is gone (at most 30 s).
  write_file_bytes(window.stubs / "pnputil",
                   "#!/bin/sh\nfor i in $(seq 300); do kill -0 $PPID 2>/dev/null || exit 0; "
                   "sleep 0.1; done\n");
  fs::permissions(window.stubs / "pnputil", fs::perms::owner_all);
  DesktopRun& run = window.start("restore-stop");
  fs::path shot = shots_dir() / "restore-running.png";
  ASSERT_NO_FATAL_FAILURE(restore_from_the_card(run, shot));
  ASSERT_TRUE(wait_for_pixel(run, shot, at::kRestoreStop[0], at::kRestoreStop[1], kFaintFill, 20s))
      << "停止 where 开始恢复 was";
  run.click(at::kRestoreStop[0], at::kRestoreStop[1]);
  shot = shots_dir() / "restore-stopped.png";
  EXPECT_TRUE(wait_for_pixel(run, shot, at::kStartRestore[0], at::kStartRestore[1], kAccent, 20s))
      << "开始恢复 again, to go on";
  EXPECT_NE(pixel(shot, at::kPillDot[0], at::kPillDot[1]), kGreen) << "stopped, not done";
  EXPECT_EQ(read_file_bytes(window.sandbox.root() / "home" / "Desktop" / "to do.txt"), "to do\n")
      << "what was restored before the stop stays";
}
