// tarvik-desk.exe of the release under Wine, in a window on Xvfb, clicked with xdotool: its
// fonts, its machine overview, the agent it carries written out and run, the install flow
// against stand-ins for powershell and shutdown (first on the search path through WINEPATH),
// and a crashing agent.

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "common/sha256.hpp"
#include "server.hpp"
#include "support/agent_sandbox.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_env.hpp"
#include "support/wim_images.hpp"
#include "window_places.hpp"
#include "window_setup.hpp"
#include "wire/endpoints.hpp"

namespace testing_support {
extern std::filesystem::path* wine_prefix;
std::map<std::string, std::string> wine_environment();
}  // namespace testing_support

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::DesktopRun;
using testing_support::pixel;
using testing_support::read_file_bytes;
using testing_support::write_file_bytes;

using namespace at;

fs::path env_path(const char* name) { return std::getenv(name); }
fs::path shots_dir() { return testing_support::gui_shots_dir() / "wine"; }
fs::path prefix_c() { return *testing_support::wine_prefix / "drive_c"; }
fs::path fonts_dir() { return prefix_c() / "windows" / "Fonts"; }

// "Z:\..." for a Linux path, as Windows programs under Wine see it.
std::string windows_path(const fs::path& path) {
  std::string text = "Z:" + path.string();
  for (char& c : text) c = c == '/' ? '\\' : c;
  return text;
}

const char* kEightLines =
    "当前系统: Microsoft Windows 11 专业版\r\n分区形式: GPT\r\nCPU型号: Intel(R) Core(TM) "
    "i5-1135G7\r\n"
    "电脑内存: 16 GB\r\n硬盘: SAMSUNG MZVLB512 · 477 GB\r\n显卡型号: Intel(R) Iris(R) Xe "
    "Graphics\r\n"
    "机型: LENOVO 20XW\r\n网络状态: 已连接 192.168.1.23\r\n";

// One run of the Windows client: the release's tarvik-desk.exe alone in the sandbox's client
// folder, the stand-ins in another (named by WINEPATH), and the prefix's agent data and kit root
// emptied.
struct WineSandbox : testing_support::WindowSetup {
  fs::path client = sandbox.client_dir() / "tarvik-desk.exe";
  fs::path stubs = sandbox.stubs_dir();
  fs::path work = sandbox.work_dir();

  explicit WineSandbox(bool stand_ins = true) {
    env = testing_support::wine_environment();
    fs::copy_file(env_path("DESK_RELEASE") / "tarvik-desk.exe", client);
    for (const char* name : {"powershell.exe", "shutdown.exe"})
      fs::copy_file(env_path("WINDOWS_STUBS") / name, stubs / name);
    fs::copy_file(env_path("WINDOWS_STUBS") / "shutdown.exe", stubs / "pnputil.exe");
    env["CORVANE_VOLUMES"] = windows_path(sandbox.second_disk()) + "=1";
    env["CORVANE_TEST_USB_DISKS"] = windows_path(sandbox.stick());
    // This computer's facts as the tests choose them: Wine's own are fixed (no TPM, say).
    for (const char* fact : {"CORVANE_CPU_64BIT", "CORVANE_MEMORY_BYTES", "CORVANE_TPM_VERSION",
                             "CORVANE_SECURE_BOOT", "CORVANE_DISK0_BYTES"})
      env[fact] = sandbox.environment().at(fact);
    write_file_bytes(stubs / "powershell.out", kEightLines);
    if (stand_ins) env["WINEPATH"] = windows_path(stubs);
    // Each run starts from a machine the agent has not seen.
    fs::remove_all(prefix_c() / "ProgramData" / "Halvane");
    for (const auto& user : fs::directory_iterator(prefix_c() / "users")) {
      fs::remove_all(user.path() / "AppData" / "Local" / "corvane");
      // The prefix links the user's folders to the real home: a backup must not walk it.
      for (const char* folder : {"Desktop", "Documents", "Downloads", "Favorites"}) {
        fs::remove_all(user.path() / folder);
        fs::create_directories(user.path() / folder);
      }
      write_file_bytes(user.path() / "Desktop" / "notes.txt", "desktop notes\n");
    }
    for (const char* font : {"msyh.ttc", "msyhbd.ttc", "simhei.ttf", "simsun.ttc"})
      fs::remove(fonts_dir() / font);
  }

  std::unique_ptr<DesktopRun> start(const std::string& name) {
    return start_window({std::getenv("WINE_LOADER"), client.string()}, name, 60s);
  }

  // The client's own worker routines run the same way as the window runs them.
  testing_support::ProcessResult probe(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{std::getenv("WINE_LOADER"),
                                  (env_path("WINDOWS_STUBS") / "flow_probe.exe").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::run_process(argv, testing_support::ProcessOptions{env, work});
  }
};

// The client's private copy of the agent it carries, in the prefix's user's data folder.
fs::path private_agent() {
  for (const auto& user : fs::directory_iterator(prefix_c() / "users")) {
    if (user.path().filename() != "Public")
      return user.path() / "AppData" / "Local" / "corvane" / "client" / "corvane.exe";
  }
  return {};
}

void install_font(const char* name) {
  fs::copy_file("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", fonts_dir() / name,
                fs::copy_options::overwrite_existing);
}

// Wine's first frames come slowly.
bool wait_for_pixel(DesktopRun& run, const fs::path& shot, int x, int y,
                    const std::string& colour) {
  return testing_support::wait_for_pixel(run, shot, x, y, colour, 90s);
}

int ink(const fs::path& shot, const int (&box)[4]) {
  return testing_support::dark_pixels(shot, box[0], box[1], box[2], box[3]);
}

TEST(DeskUnderWine, FontsFromTheWindowsFolder) {
  struct Case {
    const char* name;
    const char* font;  // placed in C:\Windows\Fonts, or none
    bool chinese;
    std::string warning;
  } cases[] = {
      {"msyh", "msyh.ttc", true, ""},
      {"simhei-only", "simhei.ttf", true, ""},
      {"no-font", nullptr, false, "tarvik-desk: no CJK font found; Chinese will tofu\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WineSandbox sandbox;
    if (c.font) install_font(c.font);
    auto run = sandbox.start(c.name);
    fs::path shot = shots_dir() / (std::string("font-") + c.name + ".png");
    ASSERT_TRUE(wait_for_pixel(*run, shot, kFirstCardFill[0], kFirstCardFill[1], kAccentSoft));
    EXPECT_EQ(ink(shot, kTitle) > 600, c.chinese) << ink(shot, kTitle);
    EXPECT_EQ(run->standard_error(), c.warning) << "the warning, once";
  }
}

// Windows' display scale for the prefix (its LogPixels: 96 is 100 %, 144 is 150 %), read by
// programs that start after the Wine server is restarted.
void set_log_pixels(int dpi) {
  std::string wine = std::getenv("WINE_LOADER");
  testing_support::ProcessOptions quiet{testing_support::wine_environment()};
  quiet.discard_output = true;
  quiet.time_limit = 60s;
  testing_support::run_process({wine, "reg", "add", "HKCU\\Control Panel\\Desktop", "/v",
                                "LogPixels", "/t", "REG_DWORD", "/d", std::to_string(dpi), "/f"},
                               quiet);
  testing_support::run_process({(fs::path(wine).parent_path() / "wineserver").string(), "-k"},
                               quiet);
}

// The most common laptop: Windows at 150 %. The release is aware of each monitor's scale, so
// the window scales itself: 1620 × 1080, everything at its scaled place, sharp text of the
// scaled height, and clicks landing where things show.
TEST(DeskUnderWine, AHighDpiDisplay) {
  set_log_pixels(144);
  struct Back {
    ~Back() { set_log_pixels(96); }
  } back;
  WineSandbox sandbox;
  install_font("msyh.ttc");
  auto run = sandbox.start("scale-1.5");
  auto s = [](int units) { return scaled(units, 1.5); };
  fs::path shot = shots_dir() / "reinstall-scale-1.5.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, s(kFirstCardFill[0]), s(kFirstCardFill[1]), kAccentSoft))
      << run->standard_error();
  EXPECT_EQ(run->inner_size(), "1620x1080");
  EXPECT_EQ(pixel(shot, s(kBrandSquare[0]), s(kBrandSquare[1])), kAccent) << "brand square";
  EXPECT_EQ(pixel(shot, 299, s(400)), kBorder) << "the rail is 200 units wide";
  EXPECT_EQ(pixel(shot, 301, s(400)), "f4f5f7");
  auto [top, bottom] = testing_support::inked_rows(shot, s(kTitleGlyphs[0]), s(kTitleGlyphs[1]),
                                                   s(kTitleGlyphs[2]), s(kTitleGlyphs[3]));
  // At 100 % the title's glyphs are 17 pixels high (the same font file and rasteriser as here).
  EXPECT_NEAR(bottom - top + 1, 17 * 1.5, 2) << "the title drawn at the scaled height";
  run->click(s(kDownloadOnly[0]), s(kDownloadOnly[1]));
  shot = shots_dir() / "download-scale-1.5.png";
  EXPECT_TRUE(wait_for_pixel(*run, shot, s(kStepMarks[0][0]), s(kStepMarks[0][1]), kGreen))
      << "仅下载 clicked at its scaled place ran the pull: " << run->standard_error();
}

TEST(DeskUnderWine, TheMachineOverviewFromPowerShell) {
  for (bool stand_in : {true, false}) {
    SCOPED_TRACE(stand_in ? "a stand-in printing the eight lines" : "Wine's own powershell.exe");
    WineSandbox sandbox(stand_in);
    install_font("msyh.ttc");
    auto run = sandbox.start(stand_in ? "overview" : "overview-wine");
    fs::path shot = shots_dir() / (stand_in ? "overview.png" : "overview-unread.png");
    ASSERT_TRUE(wait_for_pixel(*run, shot, kFirstCardFill[0], kFirstCardFill[1], kAccentSoft));
    // "Microsoft Windows 11 专业版" reaches far beyond the end of "未读取".
    EXPECT_EQ(ink(shot, kFirstValueTail) > 50, stand_in) << ink(shot, kFirstValueTail);
  }
}

// The first frame comes before PowerShell answers (held until the test lets it): the overview
// reads "正在读取…", then fills.
TEST(DeskUnderWine, TheFirstFrameDoesNotWaitForTheOverview) {
  WineSandbox sandbox;
  install_font("msyh.ttc");
  fs::path go = sandbox.sandbox.root() / "answer-now";
  write_file_bytes(sandbox.stubs / "powershell.wait", windows_path(go) + "\n");
  auto run = sandbox.start("slow-overview");
  fs::path shot = shots_dir() / "overview-reading.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, kFirstCardFill[0], kFirstCardFill[1], kAccentSoft));
  EXPECT_EQ(ink(shot, kFirstValueTail), 0) << "正在读取…, PowerShell not answered yet";
  write_file_bytes(go, "");
  shot = shots_dir() / "overview-filled.png";
  EXPECT_TRUE(testing_support::wait_for_shot(
      *run, shot, [](const fs::path& s) { return ink(s, kFirstValueTail) > 50; }, 90s))
      << "filled once it answered";
}

TEST(DeskUnderWine, DownloadOnlyWritesTheCarriedAgentThenInstallRunsIt) {
  WineSandbox sandbox;
  install_font("msyh.ttc");
  auto run = sandbox.start("flow");
  fs::path shot = shots_dir() / "download-done.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, kFirstCardFill[0], kFirstCardFill[1], kAccentSoft));
  run->click(kDownloadOnly[0], kDownloadOnly[1]);
  ASSERT_TRUE(wait_for_pixel(*run, shot, kStepMarks[0][0], kStepMarks[0][1], kGreen))
      << run->standard_error();
  EXPECT_EQ(pixel(shot, kStepMarks[1][0], kStepMarks[1][1]), kWhite)
      << "a download shows its own row only";
  fs::path agent = sandbox.client.parent_path() / "corvane.exe";
  EXPECT_TRUE(read_file_bytes(private_agent()) ==
              read_file_bytes(env_path("DESK_RELEASE") / "corvane.exe"))
      << "the agent that runs is the release's, byte for byte, from the client's private copy";
  EXPECT_FALSE(fs::exists(agent)) << "nothing written beside the client";
  // What the run log received, from the client's own worker routine run the same way.
  std::string url = sandbox.env["DEFAULT_IMAGE_URL"];
  auto probe = sandbox.probe({"pull", windows_path(agent), url});
  EXPECT_TRUE(testing_support::has(probe.out, "Step 0 正在拉取镜像…\nStep 0 正在拉取镜像…\n"))
      << "no command line in what is shown: " << probe.out;
  EXPECT_TRUE(testing_support::has(probe.out, "Done 镜像已就绪，可点「安装此系统」。\n"))
      << probe.out;
  // A failure says why: the agent leaves its error for the client through the environment.
  std::string missing = sandbox.sandbox.console().url("/files/missing.wim");
  probe = sandbox.probe({"pull", windows_path(agent), missing});
  EXPECT_TRUE(testing_support::has(
      probe.out, "Failed 拉取镜像失败（exit 1）：refusing unverified download from " + missing +
                     ": pass sha256 or publish " + missing + ".sha256 [no_checksum]\n"))
      << probe.out;

  run->click(kBackButton[0], kBackButton[1]);
  ASSERT_TRUE(wait_for_pixel(*run, shot, kFirstCardFill[0], kFirstCardFill[1], kAccentSoft));
  run->click(kFirstCardButton[0], kFirstCardButton[1]);
  ASSERT_TRUE(wait_for_pixel(*run, shot, kConfirm[0] - 40, kConfirm[1], kRed));
  run->click(kConfirm[0], kConfirm[1]);
  shot = shots_dir() / "install-done.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, kPillDot[0], kPillDot[1], kGreen))
      << run->standard_error();
  // What this program did is ticked; the restart and what WinPE does after it are not.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(pixel(shot, kStepMarks[i][0], kStepMarks[i][1]), i < 2 ? kGreen : kPending)
        << "row " << i;
  }
  EXPECT_EQ(read_file_bytes(sandbox.stubs / "shutdown.args"),
            "/r\n/t\n8\n/c\nHalvane: reboot to WinPE\n");
  EXPECT_TRUE(testing_support::has(read_file_bytes(sandbox.stubs / "powershell.runs"),
                                   "-NoProfile -ExecutionPolicy Bypass -File "
                                   "C:\\ProgramData\\Halvane\\job\\Apply-BootOnce.ps1"));
  std::string job = read_file_bytes(prefix_c() / "ProgramData" / "Halvane" / "job" / "job.json");
  EXPECT_TRUE(testing_support::has(job, "\"confirm_wipe\": true"));
  // Pro was chosen: the image holds Home at 1 and Pro at 2, and Pro is what WinPE installs.
  EXPECT_TRUE(
      testing_support::has(job, "\"image_edition\": \"Professional\",\n  \"image_index\": 2,"))
      << job;
  // The user's folders and the drivers were backed up to the second disk first.
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(sandbox.sandbox.second_disk() / "TarvikBackup"))
    backups.push_back(entry.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(fs::exists(backups[0] / "drivers" / "oem1" / "oem1.inf"));
  EXPECT_EQ(read_file_bytes(backups[0] / "desktop" / "notes.txt"), "desktop notes\n");
  EXPECT_TRUE(fs::exists(backups[0] / "manifest.json"));
  EXPECT_TRUE(testing_support::has(job, "\"backup_dir\": "));
}

// The Windows client alone with an install ISO in the user's Downloads and no download
// configured: the disc's editions are found, one installs from it (the kit holds the install
// image taken out of the disc), another is written to a USB disk.
TEST(DeskUnderWine, AnIsoTheUserHasInstallsAndWritesAStick) {
  WineSandbox sandbox;
  install_font("msyh.ttc");
  sandbox.image_path.clear();
  fs::path work = sandbox.sandbox.root() / "disc-work";
  fs::create_directories(work);
  ASSERT_NO_FATAL_FAILURE(testing_support::make_install_disc(work, "Win11_x64.iso"));
  for (const auto& user : fs::directory_iterator(prefix_c() / "users")) {
    if (user.path().filename() != "Public")
      fs::copy_file(work / "Win11_x64.iso", user.path() / "Downloads" / "Win11_x64.iso");
  }
  const std::string& wim = testing_support::home_and_pro_image();

  auto run = sandbox.start("local-iso");
  fs::path shot = shots_dir() / "wine-local-iso-found.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, kFirstCardButton[0] - 40, kFirstCardButton[1], kAccent))
      << run->standard_error();
  run->click(kFirstCardButton[0], kFirstCardButton[1]);
  shot = shots_dir() / "wine-local-iso-confirm.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, kConfirm[0] - 60, kConfirm[1] + kChecksumLines, kRed));
  run->click(kConfirm[0], kConfirm[1] + kChecksumLines);
  shot = shots_dir() / "wine-local-iso-done.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, kPillDot[0], kPillDot[1], kGreen))
      << run->standard_error();
  std::vector<fs::path> staged;
  for (const auto& entry :
       fs::directory_iterator(prefix_c() / "ProgramData" / "Halvane" / "images")) {
    if (entry.path().extension() == ".wim") staged.push_back(entry.path());
  }
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_TRUE(read_file_bytes(staged[0]) == wim) << "the disc's install image in the kit";
  EXPECT_EQ(read_file_bytes(sandbox.stubs / "shutdown.args"),
            "/r\n/t\n8\n/c\nHalvane: reboot to WinPE\n");
  std::string job = read_file_bytes(prefix_c() / "ProgramData" / "Halvane" / "job" / "job.json");
  EXPECT_TRUE(testing_support::has(job, "\"image_edition\": \"Core\",\n  \"image_index\": 1,"))
      << job;

  run->click(kBackButton[0], kBackButton[1]);
  run->click(kNavUsb[0], kNavUsb[1]);
  shot = shots_dir() / "wine-local-iso-usb.png";
  const auto& chip = kFirstDiskChipUnderTwoCards;
  ASSERT_TRUE(wait_for_pixel(*run, shot, chip[0], chip[1], kFaintFill));
  run->click(chip[0], chip[1]);
  ASSERT_TRUE(wait_for_pixel(*run, shot, kSecondCardButton[0] - 40, kSecondCardButton[1], kAccent));
  run->click(kSecondCardButton[0], kSecondCardButton[1]);
  shot = shots_dir() / "wine-local-iso-usb-confirm.png";
  ASSERT_TRUE(
      wait_for_pixel(*run, shot, kUsbConfirm[0] - 60, kUsbConfirm[1] + kChecksumLines, kRed));
  run->click(kUsbConfirm[0], kUsbConfirm[1] + kChecksumLines);
  shot = shots_dir() / "wine-local-iso-usb-done.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, kPillDot[0], kPillDot[1], kGreen))
      << run->standard_error();
  EXPECT_EQ(read_file_bytes(sandbox.sandbox.stick()).substr((1u << 20) + 82, 8), "FAT32   ");
}

// Another program put beside the client as corvane.exe (the Downloads folder): the window's
// install never runs it. An agent that crashes in install, as the worker routine meets it: the
// flow says so.
TEST(DeskUnderWine, APlantedAgentNeverRunsAndACrashSaysSo) {
  WineSandbox sandbox;
  install_font("msyh.ttc");
  fs::path planted = sandbox.client.parent_path() / "corvane.exe";
  fs::copy_file(env_path("WINDOWS_STUBS") / "shutdown.exe", planted);
  auto run = sandbox.start("planted");
  fs::path shot = shots_dir() / "install-planted.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, kFirstCardFill[0], kFirstCardFill[1], kAccentSoft));
  run->click(kFirstCardButton[0], kFirstCardButton[1]);
  ASSERT_TRUE(wait_for_pixel(*run, shot, kConfirm[0] - 40, kConfirm[1], kRed));
  run->click(kConfirm[0], kConfirm[1]);
  ASSERT_TRUE(wait_for_pixel(*run, shot, kPillDot[0], kPillDot[1], kGreen))
      << run->standard_error();
  EXPECT_FALSE(fs::exists(sandbox.client.parent_path() / "corvane.runs"))
      << "the planted file never ran";
  EXPECT_TRUE(read_file_bytes(planted) ==
              read_file_bytes(env_path("WINDOWS_STUBS") / "shutdown.exe"))
      << "and is left as it was";
  EXPECT_EQ(read_file_bytes(sandbox.stubs / "shutdown.args"),
            "/r\n/t\n8\n/c\nHalvane: reboot to WinPE\n");

  // The crash, from the client's own worker routine carrying a stand-in that ends install so.
  fs::path stand_in = sandbox.sandbox.root() / "stand-in.exe";
  fs::copy_file(env_path("WINDOWS_STUBS") / "shutdown.exe", stand_in);
  fs::remove(private_agent());
  write_file_bytes(private_agent().parent_path() / "corvane.install.exit", "3221225477");
  sandbox.env["FLOW_PROBE_CARRIED"] = windows_path(stand_in);
  std::string url = sandbox.env["DEFAULT_IMAGE_URL"];
  // An agent that exits 0 without saying its step is done (as Wine ends one whose console
  // window was closed) did not finish.
  auto unfinished = sandbox.probe({"pull", windows_path(planted), url});
  EXPECT_TRUE(
      testing_support::has(unfinished.out, "Failed 拉取镜像没有完成就结束了 [unfinished]\n"))
      << unfinished.out;
  // Its pull and prepare say they are done, as the agent's do.
  write_file_bytes(private_agent().parent_path() / "corvane.image.report",
                   "{\"image\": {\"sku\": \"s\", \"path\": \"i.wim\", \"sha256\": \"00\"}}\n");
  write_file_bytes(private_agent().parent_path() / "corvane.prepare.report",
                   "{\"prepared\": {\"pe_dir\": \"pe\", \"image_path\": \"i.wim\"}}\n");
  fs::remove(private_agent().parent_path() / "corvane.runs");
  auto probe = sandbox.probe({"install", windows_path(planted), url});
  std::string events;  // the stand-in's own output lines are the agent's, not events
  std::istringstream lines(probe.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("stub ")) events += line + "\n";
  }
  EXPECT_EQ(events,
            "Step 0 正在启动Tarvik PE 流程…\nStep 0 正在拉取镜像…\nStep 1 正在准备 PE…\nStep 2 "
            "准备重启进入Tarvik PE…\n"
            "Failed 安排重启失败（exit 0xc0000005）；没能取消重启：取消重启失败（exit "
            "0xc0000005）\n");
  // The crashed install may have scheduled the restart: the flow tries to take it back.
  EXPECT_EQ(read_file_bytes(private_agent().parent_path() / "corvane.runs"),
            "image pull --sku win11-pro-x64 --url " + url +
                " --connections 1\nprepare --production --pe-url " +
                sandbox.env["FLOW_PROBE_PE_URL"] + "\ninstall --confirm-wipe\ninstall --cancel\n");
}

// The close button while a download runs asks first; closing then ends the agent, whatever
// it started with it (its job object).
TEST(DeskUnderWine, ClosingDuringAFlowEndsTheAgent) {
  WineSandbox sandbox;
  install_font("msyh.ttc");
  sandbox.use_slow_image();
  sandbox.sandbox.serve_image("win11-pro-x64", std::string(8 << 20, 'w'));  // about 20 s
  auto run = sandbox.start("close");
  fs::path shot = shots_dir() / "close-asked.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, kFirstCardFill[0], kFirstCardFill[1], kAccentSoft));
  // The agent's console window comes up over the client's top left: its running shows in
  // the processes here.
  run->click(kDownloadOnly[0], kDownloadOnly[1]);
  auto agent_running = [] {
    for (const auto& process : fs::directory_iterator("/proc")) {
      std::error_code none;
      if (!fs::exists(process.path() / "cmdline", none)) continue;
      if (testing_support::has(read_file_bytes(process.path() / "cmdline"),
                               "\\client\\corvane.exe"))
        return true;
    }
    return false;
  };
  for (int i = 0; i < 100 && !agent_running(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(agent_running()) << "the download runs";
  run->request_close();
  ASSERT_TRUE(wait_for_pixel(*run, shot, kStopAndClose[0], kStopAndClose[1] - 13, kRed));
  run->click(kStopAndClose[0], kStopAndClose[1]);
  for (int i = 0; i < 300 && !run->exit_status(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(run->exit_status(), 0) << "the window closed";
  for (int i = 0; i < 300 && agent_running(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(agent_running()) << "the agent ended with the window";
}

// After the reinstall the Windows client offers the backup it finds, and 恢复 brings it back into
// the prefix's user's known folders and Chrome's profile, the driver offered to pnputil.
TEST(DeskUnderWine, ABackupFoundIsOfferedAndRestored) {
  WineSandbox sandbox;
  install_font("msyh.ttc");
  fs::path backup = testing_support::write_found_backup(sandbox.sandbox, "");
  fs::path user;
  for (const auto& entry : fs::directory_iterator(prefix_c() / "users")) {
    if (entry.path().filename() != "Public") user = entry.path();
  }
  fs::path profile = user / "AppData" / "Local" / "Google" / "Chrome" / "User Data" / "Default";
  write_file_bytes(profile / "Bookmarks", "{\"new\": 1}");
  auto run = sandbox.start("restore");
  fs::path shot = shots_dir() / "restore-card.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, kBackupCard[0], kBackupCard[1], kAccentSoft))
      << "the card above the overview";
  run->click(kBackupCardRestore[0], kBackupCardRestore[1]);
  shot = shots_dir() / "restore-screen.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, kFirstBackupRow[0], kFirstBackupRow[1], kAccentSoft));
  run->click(kStartRestore[0], kStartRestore[1]);
  shot = shots_dir() / "restore-question.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, kRestoreConfirm[0], kRestoreConfirm[1], kAccent));
  run->click(kRestoreConfirm[0], kRestoreConfirm[1]);
  shot = shots_dir() / "restore-done.png";
  ASSERT_TRUE(wait_for_pixel(*run, shot, kPillDot[0], kPillDot[1], kGreen))
      << "the pill reads 完成";
  EXPECT_EQ(read_file_bytes(user / "Desktop" / "to do.txt"), "to do\n");
  EXPECT_EQ(read_file_bytes(user / "Documents" / "报告 2026.txt"), "中文内容\n");
  EXPECT_EQ(read_file_bytes(profile / "Bookmarks"), "{\"roots\": \"before\"}");
  EXPECT_EQ(read_file_bytes(profile / "Bookmarks.tarvik-old"), "{\"new\": 1}");
  EXPECT_EQ(
      read_file_bytes(sandbox.stubs / "pnputil.args"),
      "/add-driver\n" + windows_path(backup / "drivers" / "oem1" / "oem1.inf") + "\n/install\n");
  fs::remove_all(user / "AppData" / "Local" / "Google");
}

// Release notes of 50,000 distinct characters, and a half-written agent an earlier run left:
// the window stays whole and the leftover goes.
TEST(DeskUnderWine, HostileTextAndLeftovers) {
  WineSandbox sandbox;
  install_font("msyh.ttc");
  sandbox.serve_hostile_release_notes();
  fs::path stale = sandbox.client.parent_path() / "corvane.exe.0123456789abcdef.tmp";
  write_file_bytes(stale, "half an agent");
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));

  auto run = sandbox.start("hostile");
  fs::path shot = shots_dir() / "release-notes-of-50000-characters.png";
  // The release is newer: its notice stands above the overview, and all below it lower.
  ASSERT_TRUE(wait_for_pixel(*run, shot, kFirstCardFill[0], kFirstCardFill[1] + kUpdateNoticeHeight,
                             kAccentSoft));
  EXPECT_FALSE(fs::exists(stale)) << "what an earlier run left half-written is gone";
  run->click(kNavRunLog[0], kNavRunLog[1]);
  ASSERT_TRUE(wait_for_pixel(*run, shot, 30, at::kNavRunLog[1], kAccentSoft));
  // The notes, a block of their own in the muted grey, once the atlas holds their glyphs.
  auto notes_drawn = [](const fs::path& picture) {
    return testing_support::dark_pixels(picture, 256, 150, 780, 400, 150) > 5000;
  };
  ASSERT_TRUE(testing_support::wait_for_shot(*run, shot, notes_drawn, 90s)) << "and the notes";
  EXPECT_EQ(pixel(shot, kBrandSquare[0], kBrandSquare[1]), kAccent);
  EXPECT_GT(ink(shot, kTitle), 250) << "the labels are still drawn";
}

// The client's own routines under Windows rules: a catalog that is no small regular file falls
// to the next source, a snapshot's output is capped, and a machine-wide agent swapped while
// prepare runs never runs.
TEST(DeskUnderWine, CatalogLimitsAndASwappedMachineWideAgent) {
  WineSandbox sandbox;
  sandbox.start_console();
  std::string padded =
      R"({"editions": [{"group": "G", "name": "n", "sku": "named", "arch": "a"}]})";
  fs::path root = sandbox.sandbox.root();
  write_file_bytes(root / "largest.json", padded + std::string((1 << 20) - padded.size(), ' '));
  write_file_bytes(root / "huge.json", padded + std::string((1 << 20) + 1 - padded.size(), ' '));
  struct Case {
    const char* why;
    std::string named;
    std::string printed;
  } cases[] = {
      {"exactly 1 MiB", windows_path(root / "largest.json"), "1 named\n"},
      {"one byte more", windows_path(root / "huge.json"), "17 win11-pro-x64\n"},
      {"a device", "NUL", "17 win11-pro-x64\n"},
      {"a directory", windows_path(root), "17 win11-pro-x64\n"},
  };
  for (const auto& c : cases) {
    sandbox.env["TARVIK_CATALOG"] = c.named;
    auto result = sandbox.probe({"catalog"});
    EXPECT_EQ(result.out, c.printed) << c.why << "\n" << result.err;
  }
  sandbox.env.erase("TARVIK_CATALOG");

  // A snapshot that prints far more than eight lines need: ended at 64 KiB, the defaults shown.
  write_file_bytes(sandbox.stubs / "powershell.out",
                   std::string(kEightLines) + std::string(4 << 20, 'x'));
  auto started = std::chrono::steady_clock::now();
  auto overview = sandbox.probe({"overview"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(overview.out.starts_with("当前系统: 未读取\n")) << overview.out.substr(0, 200);
  fs::remove(sandbox.stubs / "powershell.out");

  // The carried agent in the machine-wide folder only; the boot-entry script swaps it.
  fs::path machine_wide = prefix_c() / "ProgramData" / "Halvane" / "corvane.exe";
  fs::create_directories(machine_wide.parent_path());
  fs::copy_file(env_path("DESK_RELEASE") / "corvane.exe", machine_wide);
  fs::path planted = root / "planted.exe";
  fs::copy_file(env_path("WINDOWS_STUBS") / "shutdown.exe", planted);
  write_file_bytes(sandbox.stubs / "powershell.copy",
                   windows_path(planted) + "\nC:\\ProgramData\\Halvane\\corvane.exe\n");
  auto result =
      sandbox.probe({"install", windows_path(sandbox.client.parent_path() / "corvane.exe"),
                     sandbox.env["DEFAULT_IMAGE_URL"]});
  EXPECT_TRUE(testing_support::has(result.out, "Done ")) << result.out << result.err;
  EXPECT_TRUE(read_file_bytes(machine_wide) == read_file_bytes(planted))
      << "swapped during prepare";
  EXPECT_FALSE(fs::exists(machine_wide.parent_path() / "corvane.runs"))
      << "the swapped file never ran";
  EXPECT_EQ(read_file_bytes(sandbox.stubs / "shutdown.args"),
            "/r\n/t\n8\n/c\nHalvane: reboot to WinPE\n")
      << "install ran, from the checked bytes";
  EXPECT_FALSE(fs::exists(sandbox.client.parent_path() / "corvane.exe"))
      << "nothing beside the client";
}

// The road a user walks, as under Windows: an edition without a source, a download's bar and
// its stop, a computer with one disk asked before the confirmation, a restart that cannot be
// scheduled, and a newer release with its page.
TEST(DeskUnderWine, TheRoadAUserWalks) {
  {
    WineSandbox sandbox;
    install_font("msyh.ttc");
    sandbox.image_path.clear();
    auto run = sandbox.start("no-source");
    fs::path shot = shots_dir() / "no-source.png";
    ASSERT_TRUE(
        wait_for_pixel(*run, shot, kFirstCardButton[0] - 40, kFirstCardButton[1], kDisabledAction))
        << "安装此系统 is disabled: nothing says where its image comes from";
  }
  {
    WineSandbox sandbox;
    install_font("msyh.ttc");
    sandbox.sandbox.serve_image("win11-pro-x64", std::string(8 << 20, 'w'));
    sandbox.image_path = "/paced/win11-pro-x64.wim";
    auto run = sandbox.start("progress");
    ASSERT_TRUE(wait_for_pixel(*run, shots_dir() / "progress-idle.png", kFirstCardFill[0],
                               kFirstCardFill[1], kAccentSoft));
    run->click(kDirectEngine[0], kDirectEngine[1]);
    run->click(kDownloadOnly[0], kDownloadOnly[1]);
    fs::path shot = shots_dir() / "progress.png";
    ASSERT_TRUE(wait_for_pixel(*run, shot, kProgressBar[0], kProgressBar[1], kAccent))
        << "the bar fills as the bytes come";
    EXPECT_GT(testing_support::dark_pixels(shot, kProgressText[0], kProgressText[1],
                                           kProgressText[2], kProgressText[3], 160),
              100)
        << "bytes, rate and time left";
    run->click(kStop[0], kStop[1]);
    ASSERT_TRUE(wait_for_pixel(*run, shots_dir() / "stopped.png", kFailedStepMarks[0][0],
                               kFailedStepMarks[0][1], kAmber))
        << "stopped";
  }
  {
    WineSandbox sandbox;
    install_font("msyh.ttc");
    sandbox.env["CORVANE_VOLUMES"] = "";
    auto run = sandbox.start("one-disk");
    ASSERT_TRUE(wait_for_pixel(*run, shots_dir() / "one-disk.png", kFirstCardFill[0],
                               kFirstCardFill[1], kAccentSoft));
    run->click(kFirstCardButton[0], kFirstCardButton[1]);
    fs::path shot = shots_dir() / "one-disk-confirm.png";
    ASSERT_TRUE(
        wait_for_pixel(*run, shot, kOneDiskConfirm[0] - 40, kOneDiskConfirm[1], kDisabledAction))
        << "the wipe cannot be confirmed as it stands";
    run->click(kWithoutBackup[0], kWithoutBackup[1]);
    ASSERT_TRUE(wait_for_pixel(*run, shot, kOneDiskConfirm[0] - 40, kOneDiskConfirm[1], kRed))
        << "unless the user chooses to go on without the backup";
    // And then the restart cannot be scheduled: nothing stays armed, and the window says so.
    write_file_bytes(sandbox.stubs / "shutdown.exit", "1");
    run->click(kOneDiskConfirm[0], kOneDiskConfirm[1]);
    shot = shots_dir() / "restart-failed.png";
    ASSERT_TRUE(wait_for_pixel(*run, shot, kFailedStepMarks[2][0], kFailedStepMarks[2][1], kRed))
        << run->standard_error();
    EXPECT_GT(ink(shot, kFailureSentence), 200) << "what to do, above the agent's words";
    std::string job = read_file_bytes(prefix_c() / "ProgramData" / "Halvane" / "job" / "job.json");
    EXPECT_TRUE(testing_support::has(job, "\"confirm_wipe\": false")) << job;
  }
  {
    // A USB disk chosen, written and read back, under Wine's own file calls.
    WineSandbox sandbox;
    install_font("msyh.ttc");
    auto run = sandbox.start("usb");
    run->click(kNavUsb[0], kNavUsb[1]);
    ASSERT_TRUE(wait_for_pixel(*run, shots_dir() / "usb-idle.png", kFirstDiskChip[0],
                               kFirstDiskChip[1], kFaintFill));
    run->click(kFirstDiskChip[0], kFirstDiskChip[1]);
    fs::path shot = shots_dir() / "usb-chosen.png";
    ASSERT_TRUE(wait_for_pixel(*run, shot, kFirstCardButton[0] - 40, kFirstCardButton[1], kAccent));
    run->click(kFirstCardButton[0], kFirstCardButton[1]);
    ASSERT_TRUE(wait_for_pixel(*run, shots_dir() / "usb-confirm.png", kUsbConfirm[0] - 60,
                               kUsbConfirm[1], kRed));
    run->click(kUsbConfirm[0], kUsbConfirm[1]);
    shot = shots_dir() / "usb-done.png";
    ASSERT_TRUE(wait_for_pixel(*run, shot, kUsbDoneMarks[4][0], kUsbDoneMarks[4][1], kGreen))
        << run->standard_error();
    std::string stick = read_file_bytes(sandbox.sandbox.stick());
    EXPECT_EQ(stick.substr((1u << 20) + 82, 8), "FAT32   ") << "a FAT32 volume at 1 MiB";
  }
  {
    WineSandbox sandbox;
    install_font("msyh.ttc");
    sandbox.sandbox.console().http().Get(
        std::string("/newer") + std::string(wire::kClientReleasePath),
        [](const httplib::Request&, httplib::Response& response) {
          response.set_content(R"({"version":"0.3.0","url":"https://downloads.example/d.exe"})",
                               "application/json");
        });
    sandbox.console_path = "/newer";
    auto run = sandbox.start("newer");
    ASSERT_TRUE(wait_for_pixel(*run, shots_dir() / "update-notice.png", kOpenDownloadPage[0],
                               kOpenDownloadPage[1], kAccent))
        << "the notice and its button";
  }
}

}  // namespace
