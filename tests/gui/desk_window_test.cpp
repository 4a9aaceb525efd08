// The real window, driven as a user would with the mouse, against the loopback console on
// 127.0.0.1 and the agent the client carries; stand-ins for powershell and shutdown first on
// PATH. Screenshots of each screen and state are kept in GUI_SHOTS_DIR.

#include <gtest/gtest.h>

#include <thread>

#include "common/sha256.hpp"
#include "server.hpp"
#include "support/agent_sandbox.hpp"
#include "support/desktop.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_env.hpp"
#include "window_places.hpp"

namespace testing_support {
extern XDisplay* test_display;
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::DesktopRun;
using testing_support::pixel;
using testing_support::wait_for_pixel;
using testing_support::read_file_bytes;
using testing_support::write_file_bytes;

fs::path shots_dir() {
  const char* dir = std::getenv("GUI_SHOTS_DIR");
  return dir != nullptr ? fs::path(dir) : fs::temp_directory_path() / "gui-shots";
}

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

// A sandbox for one run of the window: the client copied alone into a directory (so the agent
// is written beside it), stand-ins, the agent's directories, and the loopback console serving
// images: /files/ at once, /slow/ a piece every 300 ms.
struct WindowSandbox {
  testing_support::TempDir dir;
  fs::path client = dir.path() / "client" / "tarvik-desk";
  fs::path stubs = dir.path() / "bin";
  fs::path work = dir.path() / "work";
  std::unique_ptr<ConsoleState> state;
  testing_support::LoopbackServer console;
  std::map<std::string, std::string> env;

  explicit WindowSandbox(const std::string& image_path = "/files/win11-pro-x64.wim") {
    fs::create_directories(client.parent_path());
    fs::copy_file(std::getenv("DESK_BIN"), client);
    write_file_bytes(stubs / "powershell", kOverviewStandIn);
    fs::permissions(stubs / "powershell", fs::perms::owner_all);
    testing_support::write_recording_stub(stubs / "shutdown");
    write_file_bytes(work / "pe" / "payload" / "Apply-BootOnce.ps1", "# boot once\n");
    std::string image(2 << 20, 'w');
    fs::path files = dir.path() / "files";
    write_file_bytes(files / "win11-pro-x64.wim", image);
    write_file_bytes(files / "win11-pro-x64.wim.sha256", Sha256::hex(image));
    state = std::move(*ConsoleState::open(dir.path() / "console.json"));
    add_console_routes(console.http(), *state, files);
    console.http().Get("/slow/win11-pro-x64.wim.sha256",
                       [image](const httplib::Request&, httplib::Response& response) {
                         response.set_content(Sha256::hex(image), "text/plain");
                       });
    console.http().Get("/slow/win11-pro-x64.wim", [image](const httplib::Request&,
                                                          httplib::Response& response) {
      response.set_content_provider(
          image.size(), "application/octet-stream",
          [image](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(300ms);
            std::size_t piece = std::min<std::size_t>(128 << 10, image.size() - offset);
            return sink.write(image.data() + offset, piece);
          });
    });
    console.start();
    env = {{"PATH", stubs.string() + ":/usr/bin:/bin"},
           {"HOME", (dir.path() / "home").string()},
           {"XDG_DATA_HOME", (dir.path() / "xdg").string()},
           {"PROGRAMDATA", (dir.path() / "programdata").string()},
           {"LP_NUM_THREADS", "1"},
           {"LANG", "C.UTF-8"},
           {"TARVIK_CONSOLE_URL", console.url("")},
           {"DEFAULT_IMAGE_URL", console.url(image_path)}};
  }

  std::unique_ptr<DesktopRun> start(const std::string& name) {
    auto run = std::make_unique<DesktopRun>(*testing_support::test_display,
                                            std::vector<std::string>{client.string()}, env, work,
                                            dir.path() / (name + ".stderr"));
    EXPECT_FALSE(run->wait_for_window().empty()) << run->standard_error();
    return run;
  }
  fs::path agent() const { return client.parent_path() / "corvane"; }
};

TEST(DeskWindow, TheScreensAsTheyOpen) {
  WindowSandbox sandbox;
  auto run = sandbox.start("screens");
  fs::path shot = shots_dir() / "reinstall-idle.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, at::kFirstCardFill[0], at::kFirstCardFill[1], kAccentSoft, 20s));
  EXPECT_EQ(pixel(shot, at::kBrandSquare[0], at::kBrandSquare[1]), kAccent) << "brand square";
  EXPECT_EQ(pixel(shot, at::kRailBorder[0], at::kRailBorder[1]), kBorder) << "the rail is 200 wide";
  EXPECT_EQ(pixel(shot, at::kRailBorder[0] + 1, at::kRailBorder[1]), "f4f5f7");
  EXPECT_EQ(pixel(shot, at::kRailFill[0], at::kRailFill[1]), kWhite);
  EXPECT_EQ(pixel(shot, at::kFirstCardFill[0], at::kFirstCardFill[1]), kAccentSoft)
      << "the selected card";
  EXPECT_GT(testing_support::dark_pixels(shot, at::kTitle[0], at::kTitle[1], at::kTitle[2], at::kTitle[3]), 600)
      << "Chinese glyphs drawn, not boxes";
  EXPECT_GT(testing_support::dark_pixels(shot, at::kBackupRow[0], at::kBackupRow[1], at::kBackupRow[2], at::kBackupRow[3], 200), 50)
      << "the backup row";

  run->click(at::kNavUsb[0], at::kNavUsb[1]);
  shot = shots_dir() / "usb-idle.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, 30, 142, kAccentSoft, 20s)) << "the USB item is selected";
  EXPECT_EQ(testing_support::dark_pixels(shot, at::kBackupRow[0], at::kBackupRow[1], at::kBackupRow[2], at::kBackupRow[3], 200), 0)
      << "no backup row on the USB screen";

  run->click(at::kNavRunLog[0], at::kNavRunLog[1]);
  shot = shots_dir() / "runlog.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, 30, 186, kAccentSoft, 20s)) << "the run-log item is selected";
  EXPECT_EQ(run->standard_error(), "");
}

TEST(DeskWindow, DownloadOnlyShowsEveryStep) {
  WindowSandbox sandbox("/slow/win11-pro-x64.wim");  // held Running for a few seconds
  auto run = sandbox.start("download-only");
  run->click(at::kDownloadOnly[0], at::kDownloadOnly[1]);
  fs::path shot = shots_dir() / "running.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, at::kStepMarks[0][0], at::kStepMarks[0][1], kAccent, 20s))
      << pixel(shot, at::kStepMarks[0][0], at::kStepMarks[0][1]);
  for (int i = 1; i < 5; ++i)
    EXPECT_EQ(pixel(shot, at::kStepMarks[i][0], at::kStepMarks[i][1]), kPending) << "row " << i;

  shot = shots_dir() / "done.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, at::kStepMarks[4][0], at::kStepMarks[4][1], kGreen, 60s));
  for (const auto& mark : at::kStepMarks) EXPECT_EQ(pixel(shot, mark[0], mark[1]), kGreen);
  EXPECT_TRUE(read_file_bytes(sandbox.agent()) ==
              read_file_bytes(fs::path(std::getenv("DESK_BIN")).parent_path() / "embedded" / "corvane"))
      << "the agent written beside the client is the one it carries";
  EXPECT_EQ(read_file_bytes(sandbox.dir.path() / "xdg" / "corvane" / "images" / "win11-pro-x64.wim").size(),
            2u << 20);

  run->click(at::kBackButton[0], at::kBackButton[1]);
  run->click(at::kNavRunLog[0], at::kNavRunLog[1]);
  shot = shots_dir() / "runlog-after-download.png";
  ASSERT_TRUE(run->screenshot(shot));
}

TEST(DeskWindow, InstallAsksFirstThenRunsPrepareAndInstall) {
  WindowSandbox sandbox;
  // An image pulled before: install itself never downloads.
  write_file_bytes(sandbox.dir.path() / "xdg" / "corvane" / "job_state.json",
                   R"({"phase": "image_ready", "message": "m", "image_sku": "win11-pro-x64", "updated_at": "t"})");
  auto run = sandbox.start("install");
  fs::path shutdown_args = sandbox.stubs / "shutdown.args";

  run->click(at::kFirstCardButton[0], at::kFirstCardButton[1]);
  fs::path shot = shots_dir() / "confirm.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, at::kConfirm[0] - 40, at::kConfirm[1], kRed, 20s))
      << "erasing the disk is red";
  run->click(at::kCancel[0], at::kCancel[1]);
  shot = shots_dir() / "cancelled.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, at::kFirstCardFill[0], at::kFirstCardFill[1], kAccentSoft, 20s))
      << "the picker again";
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(shutdown_args)) << "cancel starts nothing";

  run->click(at::kFirstCardButton[0], at::kFirstCardButton[1]);
  ASSERT_TRUE(wait_for_pixel(*run, shot, at::kConfirm[0] - 40, at::kConfirm[1], kRed, 20s));
  run->click(at::kConfirm[0], at::kConfirm[1]);
  shot = shots_dir() / "install-done.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, at::kStepMarks[4][0], at::kStepMarks[4][1], kGreen, 60s))
      << run->standard_error();
  EXPECT_EQ(read_file_bytes(shutdown_args), "/r\n/t\n8\n/c\nHalvane: reboot to WinPE\n");
  fs::path job = sandbox.dir.path() / "programdata" / "Halvane" / "job" / "job.json";
  EXPECT_TRUE(testing_support::has(read_file_bytes(job), "\"confirm_wipe\": true"));

  // The same on the USB screen: the machine restarts, but WinPE may not wipe the disk.
  run->click(at::kBackButton[0], at::kBackButton[1]);
  run->click(at::kNavUsb[0], at::kNavUsb[1]);
  ASSERT_TRUE(wait_for_pixel(*run, shot, at::kFirstCardFill[0], at::kFirstCardFill[1], kAccentSoft, 20s));
  run->click(at::kFirstCardButton[0], at::kFirstCardButton[1]);
  shot = shots_dir() / "confirm-usb.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, at::kConfirm[0] - 40, at::kConfirm[1], kAccent, 20s));
  run->click(at::kConfirm[0], at::kConfirm[1]);
  ASSERT_TRUE(wait_for_pixel(*run, shot, at::kStepMarks[4][0], at::kStepMarks[4][1], kGreen, 60s));
  EXPECT_TRUE(testing_support::has(read_file_bytes(job), "\"confirm_wipe\": false"));
}

TEST(DeskWindow, AFailedDownloadTurnsItsStepRed) {
  WindowSandbox sandbox("/files/missing.wim");  // no image, no checksum: the agent refuses
  auto run = sandbox.start("failed");
  run->click(at::kDownloadOnly[0], at::kDownloadOnly[1]);
  fs::path shot = shots_dir() / "failed.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, at::kStepMarks[0][0], at::kStepMarks[0][1], kRed, 60s));
  for (int i = 1; i < 5; ++i)
    EXPECT_EQ(pixel(shot, at::kStepMarks[i][0], at::kStepMarks[i][1]), kPending) << "row " << i;
  run->click(at::kBackButton[0], at::kBackButton[1]);
  run->click(at::kNavRunLog[0], at::kNavRunLog[1]);
  ASSERT_TRUE(run->screenshot(shots_dir() / "runlog-empty-detail.png"));
}

TEST(DeskWindow, FontsAndTheDisplay) {
  {
    WindowSandbox sandbox;  // no CJK font anywhere
    fs::create_directories(sandbox.dir.path() / "no-fonts");
    sandbox.env["XDG_DATA_DIRS"] = (sandbox.dir.path() / "no-fonts").string();
    auto run = sandbox.start("no-font");
    EXPECT_EQ(run->standard_error(), "tarvik-desk: no CJK font found; Chinese will tofu\n");
  }
  {
    WindowSandbox sandbox;  // a broken font first: skipped, the next one serves
    fs::path fonts = sandbox.dir.path() / "fonts";
    write_file_bytes(fonts / "fonts" / "truetype" / "wqy" / "wqy-microhei.ttc", std::string(4096, 'x'));
    fs::create_directories(fonts / "fonts" / "opentype" / "noto");
    fs::copy_file("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                  fonts / "fonts" / "opentype" / "noto" / "NotoSansCJK-Regular.ttc");
    sandbox.env["XDG_DATA_DIRS"] = fonts.string();
    auto run = sandbox.start("broken-font");
    fs::path shot = shots_dir() / "broken-font-skipped.png";
    ASSERT_TRUE(wait_for_pixel(*run, shot, at::kFirstCardFill[0], at::kFirstCardFill[1], kAccentSoft, 20s));
    EXPECT_EQ(run->standard_error(), "");
    EXPECT_GT(testing_support::dark_pixels(shot, at::kTitle[0], at::kTitle[1], at::kTitle[2], at::kTitle[3]), 600);
  }
  {
    WindowSandbox sandbox;  // no display at all
    testing_support::ProcessOptions options{sandbox.env, sandbox.work};
    auto result = testing_support::run_process({sandbox.client.string()}, options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(result.err.starts_with("Error: ui: ")) << result.err;
  }
}

// A worker's message shows at once, without any input: the worker wakes the idle window.
TEST(DeskWindow, AnUpdateVerdictShowsWithoutInput) {
  WindowSandbox sandbox;
  sandbox.console.http().Get("/slow-console/api/client/release",
                             [](const httplib::Request&, httplib::Response& response) {
                               std::this_thread::sleep_for(1500ms);
                               response.set_content(R"({"version":"0.3.0"})", "application/json");
                             });
  sandbox.env["TARVIK_CONSOLE_URL"] = sandbox.console.url("/slow-console");
  auto run = sandbox.start("update");
  run->click(at::kNavRunLog[0], at::kNavRunLog[1]);
  std::this_thread::sleep_for(2500ms);  // the first check's verdict has come
  fs::path before = shots_dir() / "update-before.png";
  ASSERT_TRUE(run->screenshot(before));
  int ink_before = testing_support::dark_pixels(before, 240, 90, 800, 120);
  run->click(at::kCheckForUpdates[0], at::kCheckForUpdates[1]);
  std::this_thread::sleep_for(2500ms);  // no input meanwhile: the pointer is away
  fs::path after = shots_dir() / "update-after.png";
  ASSERT_TRUE(run->screenshot(after));
  EXPECT_GT(testing_support::dark_pixels(after, 240, 90, 800, 120), ink_before + 100)
      << "the second verdict is in the run log";
}

// Everything outside at its worst at once: 64 groups with long names (the most a catalog may
// hold), release notes of 50,000 distinct characters from the console, and a half-written agent
// an earlier run left. The window stays whole and every group reachable.
TEST(DeskWindow, HostileInputsLeaveTheWindowWhole) {
  WindowSandbox sandbox;
  std::string catalog = R"({"editions": [)";
  for (int group = 0; group < 64; ++group) {
    std::string name = group % 2 == 0 ? "Windows Server 20" + std::to_string(10 + group) + " Datacenter"
                                      : "组" + std::to_string(group) + " 很长很长很长的版本系列名称";
    for (int edition = 0; edition < 3; ++edition) {
      catalog += std::string(group + edition == 0 ? "" : ",") + R"({"group": ")" + name +
                 R"(", "name": "版本)" + std::to_string(edition) + R"(", "sku": "s)" +
                 std::to_string(group) + "-" + std::to_string(edition) + R"(", "arch": "64位"})";
    }
  }
  write_file_bytes(sandbox.client.parent_path() / "catalog.json", catalog + "]}");
  std::string notes;
  for (char32_t c = 0xA0; c < 0xD800 && notes.size() < 150000; ++c) {
    if (c >= 0x2028 && c <= 0x202F) continue;
    notes += c < 0x800 ? std::string{char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))}
                       : std::string{char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)),
                                     char(0x80 | (c & 0x3F))};
  }
  sandbox.console.http().Get("/notes/api/client/release",
                             [notes](const httplib::Request&, httplib::Response& response) {
                               response.set_content(R"({"version":"0.3.0","url":"u","notes":")" + notes + "\"}",
                                                    "application/json");
                             });
  sandbox.env["TARVIK_CONSOLE_URL"] = sandbox.console.url("/notes");
  fs::path stale = sandbox.client.parent_path() / "corvane.0123456789abcdef.tmp";
  write_file_bytes(stale, "half an agent");
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));

  auto run = sandbox.start("hostile");
  fs::path shot = shots_dir() / "many-groups.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, at::kFirstCardFill[0], at::kFirstCardFill[1], kAccentSoft, 20s));
  EXPECT_FALSE(fs::exists(stale)) << "what an earlier run left half-written is gone";
  EXPECT_EQ(pixel(shot, at::kFirstTabFill[0], at::kFirstTabFill[1]), kWhite) << "the first group chosen";
  run->click(at::kTabsForward[0], at::kTabsForward[1]);
  shot = shots_dir() / "many-groups-scrolled.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, at::kFirstTabFill[0], at::kFirstTabFill[1], kTabBar, 20s))
      << "the next groups shown";
  run->click(at::kFirstTabFill[0], at::kFirstTabFill[1]);
  ASSERT_TRUE(wait_for_pixel(*run, shot, at::kFirstTabFill[0], at::kFirstTabFill[1], kWhite, 20s))
      << "a group beyond the first ones can be chosen";

  run->click(at::kNavRunLog[0], at::kNavRunLog[1]);
  shot = shots_dir() / "release-notes-of-50000-characters.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, 30, 186, kAccentSoft, 20s));
  std::this_thread::sleep_for(1s);  // the notes drawn, the atlas rebuilt
  ASSERT_TRUE(run->screenshot(shot));
  EXPECT_EQ(pixel(shot, at::kBrandSquare[0], at::kBrandSquare[1]), kAccent);
  EXPECT_EQ(pixel(shot, at::kRailFill[0], at::kRailFill[1]), kWhite);
  EXPECT_GT(testing_support::dark_pixels(shot, at::kTitle[0], at::kTitle[1], at::kTitle[2], at::kTitle[3]), 250)
      << "the labels are still drawn";
  EXPECT_GT(testing_support::dark_pixels(shot, 240, 150, 800, 400), 5000) << "and the notes";
  EXPECT_EQ(run->standard_error(), "");
}

}  // namespace
