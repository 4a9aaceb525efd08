// The client's actions and events on DeskApp, with the workers recorded instead of started.

#include <gtest/gtest.h>

#include <functional>

#include "desk/desk_app.hpp"
#include "desk/press_timing.hpp"
#include "desk/step_rail.hpp"

namespace {

using namespace desk;

// Records what the app starts and keeps the senders, so a test can play the worker.
struct FakeWorkers : Workers {
  std::vector<std::string> started;
  std::vector<PullRequest> pulls;
  std::vector<desk::InstallRequest> installs;
  std::vector<CheckRequest> checks;
  std::vector<std::string> pages;
  std::vector<Sender<JobEvent>> job_senders;
  std::vector<Sender<UpdateVerdict>> update_senders;
  std::vector<Sender<MachineReport>> machine_senders;
  std::vector<Sender<InstallCheck>> check_senders;
  std::vector<Sender<UsbDiskList>> list_senders;
  std::vector<desk::UsbWriteRequest> usb_writes;
  std::vector<std::shared_ptr<FlowControl>> controls;
  void start_install_flow(Sender<JobEvent> events, desk::InstallRequest request,
                          std::shared_ptr<FlowControl> control) override {
    controls.push_back(std::move(control));
    std::string backup;
    for (const auto& item : request.backup) backup += (backup.empty() ? "" : ",") + item;
    pulls.push_back(request.pull);
    installs.push_back(request);
    started.push_back("install " + request.pull.sku + " " + request.pull.url.value_or("") +
                      " wipe=" + (request.confirm_wipe ? "true" : "false") + " backup=" + backup);
    job_senders.push_back(std::move(events));
  }
  void start_image_pull(Sender<JobEvent> events, PullRequest request,
                        std::shared_ptr<FlowControl> control) override {
    controls.push_back(std::move(control));
    pulls.push_back(request);
    started.push_back("pull " + request.sku + " " + request.url.value_or(""));
    job_senders.push_back(std::move(events));
  }
  void start_update_check(Sender<UpdateVerdict> verdicts) override {
    started.push_back("update check");
    update_senders.push_back(std::move(verdicts));
  }
  void start_machine_snapshot(Sender<MachineReport> reports) override {
    started.push_back("machine snapshot");
    machine_senders.push_back(std::move(reports));
  }
  void start_install_check(Sender<InstallCheck> sender, CheckRequest request) override {
    std::string backup;
    for (const auto& item : request.backup) backup += (backup.empty() ? "" : ",") + item;
    started.push_back("install check " + backup);
    checks.push_back(request);
    check_senders.push_back(std::move(sender));
  }
  void start_usb_list(Sender<UsbDiskList> lists) override {
    started.push_back("usb list");
    list_senders.push_back(std::move(lists));
  }
  void start_usb_write(Sender<JobEvent> events, desk::UsbWriteRequest request,
                       std::shared_ptr<FlowControl> control) override {
    controls.push_back(std::move(control));
    pulls.push_back(request.pull);
    started.push_back("usb write " + request.pull.sku + " to " + request.disk.id + " " +
                      std::to_string(request.disk.size) + " " + request.disk.serial);
    usb_writes.push_back(request);
    job_senders.push_back(std::move(events));
  }
  void open_page(const std::string& url) override { pages.push_back(url); }
  // Kept apart from `started`: every start searches once.
  std::vector<Sender<LocalImageList>> search_senders;
  std::vector<Sender<FileDigest>> hash_senders;
  std::vector<std::string> hashed;
  void start_image_search(Sender<LocalImageList> found) override {
    search_senders.push_back(std::move(found));
  }
  std::vector<Sender<LocalImageList>> choice_senders;
  void start_image_choice(Sender<LocalImageList> chosen) override {
    choice_senders.push_back(std::move(chosen));
  }
  void start_file_hash(Sender<FileDigest> digests, std::string path) override {
    hashed.push_back(path);
    hash_senders.push_back(std::move(digests));
  }
  // Kept apart from `started` too: every start lists the backups once.
  std::vector<Sender<BackupList>> backup_list_senders;
  std::vector<RestoreRun> restores;
  std::vector<std::string> dismissed;
  void start_backup_list(Sender<BackupList> lists) override {
    backup_list_senders.push_back(std::move(lists));
  }
  void start_restore(Sender<JobEvent> events, RestoreRun run,
                     std::shared_ptr<FlowControl> control) override {
    controls.push_back(std::move(control));
    restores.push_back(std::move(run));
    job_senders.push_back(std::move(events));
  }
  void dismiss_backup(std::string folder) override { dismissed.push_back(std::move(folder)); }
};

const UsbDisk kStick{"/dev/sdb", "SanDisk Ultra 29.8 GB", 32'015'679'488ull, "4C53"};
const UsbDisk kOtherStick{"/dev/sdc", "Kingston 7.5 GB", 8'053'063'680ull, "K1"};

// The Usb screen shown, its list answered with `disks`, and a frame to take it.
void usb_screen_with(DeskApp& app, FakeWorkers& workers, std::vector<UsbDisk> disks) {
  app.show_screen(Screen::Usb);
  if (!workers.list_senders.empty()) workers.list_senders.back().send(UsbDiskList{disks, {}});
  app.start_frame(0.016f);
}

// What the agent says when the backup has a place and the bundle a source.
InstallCheck good_check() {
  InstallCheck check;
  check.backup_destination = "E:\\";
  check.backup_needed = 3 << 20;
  check.backup_free = 100ull << 30;
  return check;
}

// Answers the checks that run with `check`, as the worker would (one follows another when the
// boxes changed meanwhile), and lets a frame take each.
void answer_check(DeskApp& app, FakeWorkers& workers, InstallCheck check = good_check()) {
  for (int i = 0; i < 4 && app.plan_check.running && !workers.check_senders.empty(); ++i) {
    workers.check_senders.back().send(check);
    app.start_frame(0.016f);
  }
}

// The install of `index` asked for, its check answered well, and confirmed.
void install_confirmed(DeskApp& app, FakeWorkers& workers, std::size_t index) {
  app.install(index);
  answer_check(app, workers);
  app.confirm_install();
}

DeskApp app_with(FakeWorkers& workers, std::string image_url = "http://127.0.0.1:1/win11.wim") {
  auto catalog = parse_catalog(builtin_catalog_text());
  DeskApp app = make_desk_app(*catalog, std::move(image_url));
  app.workers = &workers;
  return app;
}

// This computer as a test describes it: UEFI, 64-bit, 16 GiB, TPM 2.0, Secure Boot, 512 GB.
MachineFacts modern_machine() {
  return MachineFacts{Firmware::Uefi, true, 16ull << 30, 2, true, 512'000'000'000ull};
}

TEST(DeskApp, StartsAsTheWindowOpens) {
  FakeWorkers workers;
  DeskApp app = app_with(workers);
  EXPECT_EQ(app.detail, "看本机 → 选系统 → 下载 → 一键重装。AI / 远控仍走 CLI。");
  EXPECT_EQ(app.run_log, std::vector<std::string>{"已打开Tarvik一键重装。"});
  EXPECT_EQ(app.engine, 1u);
  EXPECT_EQ(app.target(), Target::Disk);
  EXPECT_EQ(app.screen, Screen::Reinstall);
  EXPECT_EQ(app.run_state, RunState::Idle);
  EXPECT_EQ(app.backup_items, (std::array<bool, 5>{true, true, true, true, true}));
  EXPECT_FALSE(app.overview_read) << "the overview is being read";
  EXPECT_FALSE(app.facts);
  EXPECT_TRUE(workers.started.empty()) << "nothing before start()";
  app.start();
  // Nothing waits on the window's thread: the snapshot and the check are workers too.
  EXPECT_EQ(workers.started,
            (std::vector<std::string>{"update check", "machine snapshot",
                                      "install check desktop,documents,downloads,favorites,"
                                      "drivers"}));
}

// The snapshot's answer fills the overview and decides which editions this computer can run.
TEST(DeskApp, TheMachinesReportArrivesFromAWorker) {
  FakeWorkers workers;
  DeskApp app = app_with(workers);
  app.start();
  EXPECT_EQ(app.fit_of(0).verdict, Verdict::Unknown) << "no facts yet: nothing is refused";
  MachineFacts bios = modern_machine();
  bios.firmware = Firmware::Bios;
  workers.machine_senders[0].send(MachineReport{{"OS: Windows 10", "CPU: x"}, bios});
  app.start_frame(0.016f);
  EXPECT_TRUE(app.overview_read);
  EXPECT_EQ(app.overview_lines, (std::vector<std::string>{"OS: Windows 10", "CPU: x"}));
  EXPECT_EQ(app.fit_of(0).verdict, Verdict::Refused) << "Windows 11 on BIOS";
  EXPECT_EQ(fit_line(app.fit_of(0)),
            "无法安装：Windows 11 需要 UEFI 启动，这台电脑是传统 BIOS 启动");
  // The recommended mark goes where it can be installed: Windows 10 Pro, the first that fits.
  ASSERT_TRUE(app.recommended());
  EXPECT_EQ(app.editions[*app.recommended()].sku, "win10-pro-x64");
  app.install(0);
  EXPECT_FALSE(app.pending_install) << "a refused edition asks nothing";

  // A worker gone without its report: the overview stops saying it is being read.
  FakeWorkers lost;
  DeskApp other = app_with(lost);
  other.start();
  lost.machine_senders.clear();
  other.start_frame(0.016f);
  EXPECT_TRUE(other.overview_read);
  EXPECT_FALSE(other.facts);
}

// Without a source for the edition nothing runs that could only leave a placeholder: the user
// is told what to set.
TEST(DeskApp, AnEditionWithoutASourceSaysSoBeforeAnythingRuns) {
  FakeWorkers workers;
  DeskApp app = app_with(workers, "");
  app.start();
  std::size_t started = workers.started.size();
  EXPECT_EQ(app.fit_of(0).verdict, Verdict::NoSource);
  EXPECT_EQ(fit_line(app.fit_of(0)), "没有为此版本配置下载地址");
  app.download_only();
  app.install(0);
  EXPECT_EQ(workers.started.size(), started) << "nothing runs";
  EXPECT_FALSE(app.pending_install);
  EXPECT_EQ(app.run_state, RunState::Idle);
  EXPECT_EQ(app.detail, texts::kNoSource);
  EXPECT_EQ(app.run_log.back(), edition_label(app.editions[0]) + "：" + texts::kNoSource);
}

// The engine chooses how many connections the pull uses, for a download and an install alike.
TEST(DeskApp, TheEngineChoosesTheConnections) {
  struct Case {
    unsigned engine;
    int connections;
  } cases[] = {{0, 1}, {1, 8}, {2, 16}, {7, 16}};
  for (const auto& c : cases) {
    FakeWorkers workers;
    DeskApp app = app_with(workers);
    app.set_engine(c.engine);
    app.download_only();
    app.apply_event(DoneEvent{"done"});
    app.back();
    install_confirmed(app, workers, 0);
    ASSERT_EQ(workers.pulls.size(), 2u);
    for (const PullRequest& pull : workers.pulls) {
      EXPECT_EQ(pull.connections, c.connections) << "engine " << c.engine;
    }
  }
}

// The chosen edition is pulled from its own source when the catalog gives one, and prepare gets
// the catalog's PE bundle.
TEST(DeskApp, EachEditionFromItsOwnSource) {
  const std::string sum(64, 'd');
  Catalog catalog{
      {{"Windows 11", "专业版", "pro", "64位", "http://127.0.0.1:2/pro.wim", sum, "Professional"},
       {"Windows 11", "家庭版", "home", "64位"}},
      PeSource{"http://127.0.0.1:2/pe.zip", ""}};
  FakeWorkers workers;
  DeskApp app = make_desk_app(catalog, "http://127.0.0.1:1/default.wim");
  app.workers = &workers;
  install_confirmed(app, workers, 0);
  app.apply_event(FailedEvent{"stopped"});
  app.back();
  install_confirmed(app, workers, 1);
  ASSERT_EQ(workers.installs.size(), 2u);
  EXPECT_EQ(workers.installs[0].pull.url, "http://127.0.0.1:2/pro.wim");
  EXPECT_EQ(workers.installs[0].pull.sha256, sum);
  EXPECT_EQ(workers.installs[0].pull.edition_id, "Professional");
  EXPECT_EQ(workers.installs[1].pull.url, "http://127.0.0.1:1/default.wim")
      << "an edition without a source of its own takes DEFAULT_IMAGE_URL";
  EXPECT_EQ(workers.installs[1].pull.sha256, std::nullopt);
  for (const auto& install : workers.installs) EXPECT_EQ(install.pe, catalog.pe);
  for (const auto& check : workers.checks) EXPECT_EQ(check.pe, catalog.pe);
}

// The wipe is confirmed only once the agent has said where the backup goes and that there is a
// bundle to stage: nothing knowable before the confirmation fails after it.
TEST(DeskApp, TheConfirmationWaitsForWhatTheAgentSays) {
  auto no_place = [] {
    InstallCheck check;
    check.backup_problem =
        FailedEvent{"no volume outside disk 0 has room", ErrorKind::NoBackupDestination};
    return check;
  };
  struct Case {
    const char* why;
    std::function<void(DeskApp&, FakeWorkers&)> steps;
    bool can_confirm;
    std::string why_not;
    std::string started;  // the install it then starts, or none
  } cases[] = {
      {"while the check runs", [](DeskApp& a, FakeWorkers&) { a.install(0); }, false, "", ""},
      {"a place for the backup",
       [](DeskApp& a, FakeWorkers& w) {
         a.install(0);
         answer_check(a, w);
       },
       true, "",
       "install win11-pro-x64 http://127.0.0.1:1/win11.wim wipe=true "
       "backup=desktop,documents,downloads,favorites,drivers"},
      {"one disk: no place",
       [&](DeskApp& a, FakeWorkers& w) {
         a.install(0);
         answer_check(a, w, no_place());
       },
       false, texts::kFailedNoBackupPlace, ""},
      {"one disk, and the user chose to go on without the backup",
       [&](DeskApp& a, FakeWorkers& w) {
         a.install(0);
         answer_check(a, w, no_place());
         a.set_without_backup(true);
       },
       true, "", "install win11-pro-x64 http://127.0.0.1:1/win11.wim wipe=true backup="},
      {"one disk, nothing ticked: nothing to place",
       [&](DeskApp& a, FakeWorkers& w) {
         for (std::size_t i = 0; i < 5; ++i) a.toggle_backup(i);
         a.install(0);
         answer_check(a, w, no_place());
       },
       true, "", "install win11-pro-x64 http://127.0.0.1:1/win11.wim wipe=true backup="},
      {"a USB write backs nothing up",
       [&](DeskApp& a, FakeWorkers& w) {
         usb_screen_with(a, w, {kStick});
         a.choose_disk(kStick.id);
         a.install(0);
         answer_check(a, w, no_place());
       },
       true, "", "usb write win11-pro-x64 to /dev/sdb 32015679488 4C53"},
      {"a USB write of a disk pulled out meanwhile",
       [&](DeskApp& a, FakeWorkers& w) {
         usb_screen_with(a, w, {kStick});
         a.choose_disk(kStick.id);
         a.install(0);
         a.refresh_disks();
         w.list_senders.back().send(UsbDiskList{{kOtherStick}, {}});
         a.start_frame(0.016f);
         answer_check(a, w);
       },
       false, texts::kChooseDisk, ""},
      {"no PE bundle to stage",
       [](DeskApp& a, FakeWorkers& w) {
         a.install(0);
         InstallCheck check = good_check();
         check.pe_problem = FailedEvent{"no PE bundle to stage", ErrorKind::NoPeSource};
         answer_check(a, w, check);
       },
       false, texts::kFailedNoPe, ""},
      {"the check could not be made",
       [](DeskApp& a, FakeWorkers& w) {
         a.install(0);
         InstallCheck check;
         check.failed = FailedEvent{"准备 PE无法启动：x"};
         answer_check(a, w, check);
       },
       false, std::string(texts::kCheckFailed) + "准备 PE无法启动：x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeWorkers workers;
    DeskApp app = app_with(workers);
    c.steps(app, workers);
    std::string why;
    EXPECT_EQ(app.can_confirm(&why), c.can_confirm);
    EXPECT_EQ(why, c.why_not);
    app.confirm_install();
    std::vector<std::string> installs;
    for (const auto& started : workers.started) {
      if ((started.starts_with("install ") && !started.starts_with("install check")) ||
          started.starts_with("usb write"))
        installs.push_back(started);
    }
    EXPECT_EQ(installs,
              c.started.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.started});
  }
}

// One check at a time: asked while one runs, another follows its answer, for the boxes ticked
// then.
TEST(DeskApp, TheCheckIsAskedAgainForTheBoxesTickedSince) {
  FakeWorkers workers;
  DeskApp app = app_with(workers);
  app.refresh_check();
  app.toggle_backup(4);
  app.toggle_backup(3);
  ASSERT_EQ(workers.checks.size(), 1u) << "one at a time";
  workers.check_senders.back().send(good_check());
  app.start_frame(0.016f);
  ASSERT_EQ(workers.checks.size(), 2u) << "then once more";
  EXPECT_EQ(workers.checks[1].backup,
            (std::vector<std::string>{"desktop", "documents", "downloads"}));
  workers.check_senders.back().send(good_check());
  app.start_frame(0.016f);
  EXPECT_EQ(workers.checks.size(), 2u);
  EXPECT_FALSE(app.plan_check.running);
}
// Each row: what the user does, from which state, and what must follow.
TEST(DeskApp, ActionsInEveryState) {
  struct Case {
    const char* why;
    std::function<void(DeskApp&, FakeWorkers&)> before;
    std::function<void(DeskApp&, FakeWorkers&)> action;
    RunState state;
    unsigned step;
    std::string detail;
    std::vector<std::string> new_log;
    std::vector<std::string> started;
    std::string sku;
    Target target = Target::Disk;
  } cases[] = {
      {"download only on the default edition",
       nullptr,
       [](DeskApp& a, FakeWorkers&) { a.download_only(); },
       RunState::Running,
       0,
       "正在拉取镜像…",
       {"下载 Windows 11 专业版 64位，8 个连接"},
       {"pull win11-pro-x64 http://127.0.0.1:1/win11.wim"},
       "win11-pro-x64"},
      {"download only with the selection in another group: the tab's first edition",
       [](DeskApp& a, FakeWorkers&) {
         a.select_edition(5);
         a.select_group(2);
         a.set_engine(0);
       },
       [](DeskApp& a, FakeWorkers&) { a.download_only(); },
       RunState::Running,
       0,
       "正在拉取镜像…",
       {"下载 Windows 8.1 专业版 64位，1 个连接"},
       {"pull win81-pro-x64 http://127.0.0.1:1/win11.wim"},
       "win81-pro-x64"},
      {"download only while running: the selection moves, nothing starts",
       [](DeskApp& a, FakeWorkers&) {
         a.download_only();
         a.select_group(3);
       },
       [](DeskApp& a, FakeWorkers&) { a.download_only(); },
       RunState::Running,
       0,
       "正在拉取镜像…",
       {},
       {},
       "win7-ult-x64"},
      {"install asks first",
       nullptr,
       [](DeskApp& a, FakeWorkers&) { a.install(1); },
       RunState::Idle,
       0,
       texts::kStartDetail,
       {},
       {},
       "win11-home-x64"},
      {"install confirmed, every backup item ticked",
       nullptr,
       [](DeskApp& a, FakeWorkers& w) { install_confirmed(a, w, 0); },
       RunState::Running,
       0,
       "正在启动Tarvik PE 流程…",
       {"重装前备份：桌面、文档、下载、收藏夹、驱动。存到磁盘 0 以外的磁盘，校验后才清除磁盘 0。",
        "安装到本机：Windows 11 专业版 64位"},
       {"install win11-pro-x64 http://127.0.0.1:1/win11.wim wipe=true "
        "backup=desktop,documents,downloads,favorites,drivers"},
       "win11-pro-x64"},
      {"install confirmed without backups",
       [](DeskApp& a, FakeWorkers&) {
         for (std::size_t i = 0; i < 5; ++i) a.toggle_backup(i);
       },
       [](DeskApp& a, FakeWorkers& w) { install_confirmed(a, w, 4); },
       RunState::Running,
       0,
       "正在启动Tarvik PE 流程…",
       {"重装前不备份。", "安装到本机：Windows 10 专业版 64位"},
       {"install win10-pro-x64 http://127.0.0.1:1/win11.wim wipe=true backup="},
       "win10-pro-x64"},
      {"install of another edition than the one downloaded: that one is pulled",
       [](DeskApp& a, FakeWorkers&) {
         a.download_only();
         a.apply_event(DoneEvent{"镜像已就绪，可点「安装此系统」。"});
         a.back();
       },
       [](DeskApp& a, FakeWorkers& w) { install_confirmed(a, w, 1); },
       RunState::Running,
       0,
       "正在启动Tarvik PE 流程…",
       {"重装前备份：桌面、文档、下载、收藏夹、驱动。存到磁盘 0 以外的磁盘，校验后才清除磁盘 0。",
        "安装到本机：Windows 11 家庭版 64位"},
       {"install win11-home-x64 http://127.0.0.1:1/win11.wim wipe=true "
        "backup=desktop,documents,downloads,favorites,drivers"},
       "win11-home-x64"},
      {"write on the USB screen: the disk chosen, one log line",
       [](DeskApp& a, FakeWorkers& w) {
         usb_screen_with(a, w, {kStick, kOtherStick});
         a.choose_disk(kOtherStick.id);
       },
       [](DeskApp& a, FakeWorkers& w) { install_confirmed(a, w, 0); },
       RunState::Running,
       0,
       "正在启动Tarvik PE 流程…",
       {"写入U盘：Windows 11 专业版 64位 → Kingston 7.5 GB。只格式化确认过的可移动磁盘。"},
       {"usb write win11-pro-x64 to /dev/sdc 8053063680 K1"},
       "win11-pro-x64",
       Target::Usb},
      {"on the USB screen nothing is written until a disk is chosen",
       [](DeskApp& a, FakeWorkers& w) { usb_screen_with(a, w, {kStick}); },
       [](DeskApp& a, FakeWorkers& w) { install_confirmed(a, w, 0); },
       RunState::Idle,
       0,
       texts::kStartDetail,
       {},
       {},
       "win11-pro-x64",
       Target::Usb},
      {"install with some items ticked: those are backed up",
       [](DeskApp& a, FakeWorkers&) {
         a.toggle_backup(1);
         a.toggle_backup(4);
       },
       [](DeskApp& a, FakeWorkers& w) { install_confirmed(a, w, 0); },
       RunState::Running,
       0,
       "正在启动Tarvik PE 流程…",
       {"重装前备份：桌面、下载、收藏夹。存到磁盘 0 以外的磁盘，校验后才清除磁盘 0。",
        "安装到本机：Windows 11 专业版 64位"},
       {"install win11-pro-x64 http://127.0.0.1:1/win11.wim wipe=true "
        "backup=desktop,downloads,favorites"},
       "win11-pro-x64"},
      {"install cancelled starts nothing",
       nullptr,
       [](DeskApp& a, FakeWorkers&) {
         a.install(2);
         a.cancel_install();
         a.confirm_install();
       },
       RunState::Idle,
       0,
       texts::kStartDetail,
       {},
       {},
       "win11-edu-x64"},
      {"install while running changes the selection only",
       [](DeskApp& a, FakeWorkers&) { a.download_only(); },
       [](DeskApp& a, FakeWorkers& w) { install_confirmed(a, w, 3); },
       RunState::Running,
       0,
       "正在拉取镜像…",
       {},
       {},
       "win11-ent-x64"},
      {"back after Done keeps step, log and choices",
       [](DeskApp& a, FakeWorkers&) {
         a.download_only();
         a.apply_event(DoneEvent{"ok"});
       },
       [](DeskApp& a, FakeWorkers&) { a.back(); },
       RunState::Idle,
       0,
       "",
       {},
       {},
       "win11-pro-x64"},
      {"back after Failed",
       [](DeskApp& a, FakeWorkers&) {
         a.download_only();
         a.apply_event(FailedEvent{"boom"});
       },
       [](DeskApp& a, FakeWorkers&) { a.back(); },
       RunState::Idle,
       0,
       "",
       {},
       {},
       "win11-pro-x64"},
      {"nav: USB sets the target and lists the disks",
       nullptr,
       [](DeskApp& a, FakeWorkers&) { a.show_screen(Screen::Usb); },
       RunState::Idle,
       0,
       texts::kStartDetail,
       {},
       {"usb list"},
       "win11-pro-x64",  // the first edition, shown selected from the start
       Target::Usb},
      {"nav: the run log installs nothing, and has this computer's target",
       [](DeskApp& a, FakeWorkers& w) { usb_screen_with(a, w, {}); },
       [](DeskApp& a, FakeWorkers&) { a.show_screen(Screen::RunLog); },
       RunState::Idle,
       0,
       texts::kStartDetail,
       {},
       {},
       "win11-pro-x64",
       Target::Disk},
      {"nav while a flow runs: the flow keeps its target, the screen its title",
       [](DeskApp& a, FakeWorkers& w) { install_confirmed(a, w, 0); },
       [](DeskApp& a, FakeWorkers&) { a.show_screen(Screen::Usb); },
       RunState::Running,
       0,
       "正在启动Tarvik PE 流程…",
       {},
       {},
       "win11-pro-x64",
       Target::Disk},
      {"nav: back to reinstall resets the target to disk",
       [](DeskApp& a, FakeWorkers& w) { usb_screen_with(a, w, {}); },
       [](DeskApp& a, FakeWorkers&) { a.show_screen(Screen::Reinstall); },
       RunState::Idle,
       0,
       texts::kStartDetail,
       {},
       {},
       "win11-pro-x64",
       Target::Disk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeWorkers workers;
    DeskApp app = app_with(workers);
    if (c.before) c.before(app, workers);
    std::size_t log_before = app.run_log.size();
    std::size_t started_before = workers.started.size();
    c.action(app, workers);
    EXPECT_EQ(app.run_state, c.state);
    EXPECT_EQ(static_cast<unsigned>(app.step), c.step);
    EXPECT_EQ(app.detail, c.detail);
    EXPECT_EQ(std::vector<std::string>(app.run_log.begin() + log_before, app.run_log.end()),
              c.new_log);
    // The checks the install asks for are another test's.
    std::vector<std::string> started;
    for (std::size_t i = started_before; i < workers.started.size(); ++i) {
      if (!workers.started[i].starts_with("install check")) started.push_back(workers.started[i]);
    }
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(app.selected_sku(), c.sku);
    EXPECT_EQ(app.target(), c.target);
  }
}

TEST(DeskApp, WorkerEventsMoveTheFlowAndLateOnesGoNowhere) {
  FakeWorkers workers;
  DeskApp app = app_with(workers);
  install_confirmed(app, workers, 0);
  ASSERT_EQ(workers.job_senders.size(), 1u);
  Sender<JobEvent>& worker = workers.job_senders[0];
  worker.send(StepEvent{FlowStep::Pull, "SKU win11-pro-x64"});
  worker.send(
      ProgressEvent{StepProgress{ProgressStep::DownloadingImage, 1 << 20, 4 << 20, 1 << 20}});
  app.start_frame(0.016f);
  ASSERT_TRUE(app.progress);
  EXPECT_EQ(app.progress->done, 1u << 20);
  worker.send(StepEvent{FlowStep::Prepare, "正在准备 PE…"});
  app.start_frame(0.016f);
  EXPECT_FALSE(app.progress) << "a new step starts without the last one's reading";
  worker.send(StepEvent{FlowStep::Restart, "准备重启进入Tarvik PE…"});
  worker.send(FailedEvent{"安排重启失败（exit 1）：shutdown failed", ErrorKind::NotRestarted});
  worker.send(StepEvent{FlowStep::ApplyImage, "too late"});
  app.start_frame(0.016f);
  EXPECT_EQ(app.run_state, RunState::Failed);
  EXPECT_EQ(app.step, FlowStep::Restart);
  // What to do first, the agent's words beneath.
  EXPECT_EQ(app.detail, texts::kFailedNotRestarted);
  EXPECT_EQ(step_rail_model(app).reason, "安排重启失败（exit 1）：shutdown failed");
  EXPECT_EQ(app.run_log.back(),
            std::string(texts::kFailedNotRestarted) + "\n安排重启失败（exit 1）：shutdown failed");
  EXPECT_FALSE(app.job_events) << "the flow is over";
  EXPECT_FALSE(worker.send(StepEvent{FlowStep::ApplyImage, "later still"}))
      << "the receiver is gone";
}

// An incomplete backup asks before any wipe: the question holds the flow, its list shows in
// the run log set apart, and each answer reaches the worker once.
TEST(DeskApp, AnIncompleteBackupAsksBeforeTheWipe) {
  for (bool go_on : {true, false}) {
    SCOPED_TRACE(go_on ? "go on" : "cancel");
    FakeWorkers workers;
    DeskApp app = app_with(workers);
    install_confirmed(app, workers, 0);
    ASSERT_EQ(workers.controls.size(), 1u);
    workers.job_senders[0].send(
        BackupIncompleteEvent{"favorites：this user has no such folder\nx\n备份完成：D:\\"});
    app.start_frame(0.016f);
    EXPECT_EQ(app.run_state, RunState::Running);
    ASSERT_TRUE(app.incomplete_backup);
    EXPECT_EQ(app.run_log.back(),
              "备份不完整，以下没有备份：\n│ favorites：this user has no such folder\n│ x\n│ "
              "备份完成：D:\\");
    if (go_on) {
      app.go_on_without_skipped();
    } else {
      app.cancel_after_incomplete_backup();
    }
    EXPECT_FALSE(app.incomplete_backup);
    EXPECT_EQ(workers.controls[0]->wait_for_answer(), go_on);
    app.go_on_without_skipped();  // a second click changes nothing
    EXPECT_EQ(workers.controls[0]->wait_for_answer(), go_on);
    if (!go_on) {
      // The flow's answer to the user's no: stopped, not failed, and what the next restart does.
      workers.job_senders[0].send(FailedEvent{texts::kCancelledAfterBackup, ErrorKind::Cancelled});
      app.start_frame(0.016f);
      EXPECT_EQ(app.run_state, RunState::Stopped);
      EXPECT_EQ(app.detail, texts::kCancelledAfterBackup);
    }
  }
}

// Closing the window while a flow runs asks first; closing then stops the flow's agent. Idle,
// the window closes at once.
TEST(DeskApp, ClosingDuringAFlowAsksThenStopsIt) {
  FakeWorkers workers;
  DeskApp app = app_with(workers);
  EXPECT_TRUE(app.request_close()) << "nothing runs";
  app.download_only();
  EXPECT_FALSE(app.request_close());
  EXPECT_TRUE(app.close_asked);
  app.keep_running();
  EXPECT_FALSE(app.close_asked);
  EXPECT_FALSE(app.quit);
  EXPECT_FALSE(workers.controls[0]->stopper().stopped());
  EXPECT_FALSE(app.request_close());
  app.confirm_close();
  EXPECT_TRUE(workers.controls[0]->stopper().stopped()) << "the agent ends with the window";
  // The window waits for the flow's last word (an install stopped at its restart takes the
  // restart back first), and is not asked about again meanwhile.
  EXPECT_FALSE(app.quit);
  EXPECT_FALSE(app.request_close());
  EXPECT_FALSE(app.close_asked);
  workers.job_senders[0].send(FailedEvent{"拉取镜像已停止", ErrorKind::Stopped});
  app.start_frame(0.016f);
  EXPECT_TRUE(app.quit);
}

// A click on another card of another screen while a flow runs only selects: the running
// flow's target stays, and nothing is asked.
TEST(DeskApp, AnInstallClickedWhileAFlowRunsKeepsItsTarget) {
  FakeWorkers workers;
  DeskApp app = app_with(workers);
  app.download_only();
  ASSERT_EQ(app.run_state, RunState::Running);
  const Target target = app.target();
  app.show_screen(Screen::Usb);
  app.install(app.selected_edition + 1);
  EXPECT_EQ(app.target(), target);
  EXPECT_FALSE(app.pending_install);
}

// A worker whose thread ends without Done or Failed (its sender dropped): the flow fails with
// a text that says so, instead of running for ever.
TEST(DeskApp, AWorkerThatVanishesFailsTheFlow) {
  FakeWorkers workers;
  DeskApp app = app_with(workers);
  app.download_only();
  workers.job_senders[0].send(StepEvent{FlowStep::Pull, "SKU win11-pro-x64"});
  workers.job_senders.clear();  // gone, without a last word
  app.start_frame(0.016f);
  EXPECT_EQ(app.run_state, RunState::Failed);
  EXPECT_EQ(app.step, FlowStep::Pull);
  EXPECT_EQ(app.detail, texts::kFailedOther);
  EXPECT_EQ(step_rail_model(app).reason, "后台任务意外结束，没有留下结果。请再试一次。");
  EXPECT_FALSE(app.job_events);
  EXPECT_FALSE(app.animating());
}

TEST(StepRail, RowsByFlowRunStateAndStep) {
  using enum StepState;
  const char* later = texts::kAfterRestart;
  struct Case {
    const char* why;
    Flow flow;
    RunState state;
    unsigned step;
    std::array<StepState, 5> rows;
    const char* button;
    std::array<const char*, 5> notes = {};
    Target target = Target::Disk;
  } cases[] = {
      {"a download running",
       Flow::Download,
       RunState::Running,
       0,
       {Current, Pending, Pending, Pending, Pending},
       nullptr},
      {"a download done: its own step only",
       Flow::Download,
       RunState::Done,
       0,
       {Done, Pending, Pending, Pending, Pending},
       "完成，返回选择"},
      {"a download failed",
       Flow::Download,
       RunState::Failed,
       0,
       {Failed, Pending, Pending, Pending, Pending},
       "返回选择"},
      {"a download stopped",
       Flow::Download,
       RunState::Stopped,
       0,
       {Stopped, Pending, Pending, Pending, Pending},
       "返回选择",
       {texts::kPillStopped}},
      {"an install pulling: what PE does comes after the restart",
       Flow::Install,
       RunState::Running,
       0,
       {Current, Pending, Pending, Later, Later},
       nullptr,
       {nullptr, nullptr, nullptr, later, later}},
      {"an install restarting",
       Flow::Install,
       RunState::Running,
       2,
       {Done, Done, Current, Later, Later},
       nullptr,
       {nullptr, nullptr, nullptr, later, later}},
      {"an install done: the restart scheduled, PE's work not ticked",
       Flow::Install,
       RunState::Done,
       2,
       {Done, Done, Later, Later, Later},
       "完成，返回选择",
       {nullptr, nullptr, texts::kRestartScheduledRow, later, later}},
      {"a USB disk being written: every step this program's",
       Flow::UsbWrite,
       RunState::Running,
       2,
       {Done, Done, Current, Pending, Pending},
       nullptr,
       {},
       Target::Usb},
      {"a USB disk written and read back: all done",
       Flow::UsbWrite,
       RunState::Done,
       4,
       {Done, Done, Done, Done, Done},
       "完成，返回选择",
       {},
       Target::Usb},
      {"a USB disk that read back wrong",
       Flow::UsbWrite,
       RunState::Failed,
       3,
       {Done, Done, Done, Failed, Pending},
       "返回选择",
       {},
       Target::Usb},
      {"an install failed in prepare",
       Flow::Install,
       RunState::Failed,
       1,
       {Done, Failed, Pending, Later, Later},
       "返回选择",
       {nullptr, nullptr, nullptr, later, later}},
      {"idle",
       Flow::Install,
       RunState::Idle,
       2,
       {Pending, Pending, Pending, Pending, Pending},
       nullptr},
  };
  for (const auto& c : cases) {
    DeskApp app;
    app.flow = c.flow;
    app.flow_target = c.target;
    app.run_state = c.state;
    app.step = static_cast<FlowStep>(c.step);
    auto model = step_rail_model(app);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(model.rows[i].state, c.rows[i]) << c.why << ", row " << i;
      EXPECT_STREQ(model.rows[i].note == nullptr ? "" : model.rows[i].note,
                   c.notes[i] == nullptr ? "" : c.notes[i])
          << c.why << ", row " << i;
    }
    EXPECT_EQ(model.button == nullptr, c.button == nullptr) << c.why;
    if (c.button) {
      EXPECT_STREQ(model.button, c.button) << c.why;
    }
    EXPECT_EQ(model.can_stop, c.state == RunState::Running) << c.why;
    EXPECT_EQ(model.shown_rows, c.flow == Flow::Download ? 1u : 5u)
        << c.why << ": a download shows its own row only";
    EXPECT_EQ(model.heading,
              c.flow == Flow::UsbWrite ? texts::kUsbFlowSteps[c.step] : kFlowSteps[c.step].title)
        << c.why;
  }
  DeskApp odd;
  odd.step = static_cast<FlowStep>(7);
  EXPECT_EQ(step_rail_model(odd).heading, "进行中");
}

// While a step's long work runs: a bar as far as it is, the bytes, the rate and the time left.
TEST(StepRail, WhereTheLongWorkStands) {
  struct Case {
    StepProgress progress;
    std::string line;
    std::optional<double> fraction;
  } cases[] = {
      {{ProgressStep::DownloadingImage, 1 << 30, 4ull << 30, 16 << 20},
       "下载镜像  1.0 GiB / 4.0 GiB  16.0 MiB/s  剩余 3:12",
       0.25},
      {{ProgressStep::DownloadingImage, 1 << 30, 4ull << 30, 0.0},
       "下载镜像  1.0 GiB / 4.0 GiB  等待数据…",
       0.25},
      {{ProgressStep::CopyingImage, 512, std::nullopt, std::nullopt},
       "复制镜像  512 B",
       std::nullopt},
      {{ProgressStep::BackingUp, 10, 10, 5.0, true}, "备份  10 B / 10 B", 1.0},
      {{ProgressStep::VerifyingUsb, 0, 0, std::nullopt}, "读回校验  0 B / 0 B", std::nullopt},
  };
  // A step a newer agent names, which this client does not know, shows no reading at all.
  EXPECT_FALSE(progress_from(Json{{"step", "a step of a newer agent"}, {"done", 0}}));
  EXPECT_EQ(progress_from(Json{{"step", "backing up"}, {"done", 7}})->step,
            ProgressStep::BackingUp);
  for (const auto& c : cases) {
    DeskApp app;
    app.run_state = RunState::Running;
    app.progress = c.progress;
    auto model = step_rail_model(app);
    EXPECT_EQ(model.progress, c.line);
    EXPECT_EQ(model.fraction, c.fraction) << c.line;
  }
}

// 停止 ends the flow's agent; the flow ends stopped, not failed, and says the download stays.
TEST(DeskApp, StoppingAFlow) {
  FakeWorkers workers;
  DeskApp app = app_with(workers);
  app.stop_flow();  // nothing runs: nothing to stop
  app.download_only();
  app.stop_flow();
  EXPECT_TRUE(workers.controls[0]->stopper().stopped());
  workers.job_senders[0].send(FailedEvent{"拉取镜像已停止", ErrorKind::Stopped});
  app.start_frame(0.016f);
  EXPECT_EQ(app.run_state, RunState::Stopped);
  EXPECT_EQ(app.detail, texts::kFailedStopped);
  EXPECT_STREQ(status_pill(app.run_state, 0).text, "已停止");
}

// Each kind of failure has its sentence of what to do; a full disk names where and how much.
TEST(DeskApp, WhatToDoForEachKindOfFailure) {
  struct Case {
    FailedEvent failure;
    std::string sentence;
  } cases[] = {
      {{"x", ErrorKind::Network}, texts::kFailedNetwork},
      {{"x", ErrorKind::ServerRefused}, texts::kFailedServerRefused},
      {{"x", ErrorKind::ChecksumMismatch}, texts::kFailedChecksum},
      {{"x", ErrorKind::NoChecksum}, texts::kFailedNoChecksum},
      {{"x", ErrorKind::DiskFull, Shortage{"D:\\data", 3ull << 30}},
       "磁盘空间不足：D:\\data 还需要 3.0 GiB。请清理出空间后再试。"},
      {{"x", ErrorKind::DiskFull}, texts::kFailedDiskFull},
      {{"x", ErrorKind::NoPeSource}, texts::kFailedNoPe},
      {{"x", ErrorKind::NoBackupDestination}, texts::kFailedNoBackupPlace},
      {{"x", ErrorKind::EditionMissing}, texts::kFailedEditionMissing},
      {{"x", ErrorKind::MachineUnfit}, texts::kFailedMachineUnfit},
      {{"x", ErrorKind::NotRestarted}, texts::kFailedNotRestarted},
      {{"x", ErrorKind::Crashed}, texts::kFailedCrashed},
      {{"x", ErrorKind::Stopped}, texts::kFailedStopped},
      {{"x", ErrorKind::Unspecified}, texts::kFailedOther},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_sentence(c.failure), c.sentence) << c.failure.text;
}

// A whole flow as the user sees it: the download only ends as a download, the install after it
// pulls again (at no cost when the image is in place) and runs to PE.
TEST(DeskApp, DownloadOnlyThenInstall) {
  FakeWorkers workers;
  DeskApp app = app_with(workers);
  app.download_only();
  workers.job_senders[0].send(StepEvent{FlowStep::Pull, "SKU win11-pro-x64"});
  workers.job_senders[0].send(DoneEvent{"镜像已就绪，可点「安装此系统」。"});
  app.start_frame(0.016f);
  EXPECT_EQ(app.run_state, RunState::Done);
  EXPECT_EQ(step_rail_model(app).rows[1].state, StepState::Pending) << "no prepare ran";
  EXPECT_EQ(status_pill(app.run_state, 0).text, std::string("完成"));
  app.back();
  install_confirmed(app, workers, 0);
  auto& worker = workers.job_senders[1];
  for (unsigned step : {0u, 1u, 2u}) worker.send(StepEvent{static_cast<FlowStep>(step), "s"});
  worker.send(DoneEvent{texts::kRestartScheduledWipe});
  app.start_frame(0.016f);
  EXPECT_EQ(app.run_state, RunState::Done);
  auto rows = step_rail_model(app).rows;
  EXPECT_EQ(rows[1].state, StepState::Done);
  EXPECT_EQ(rows[3].state, StepState::Later) << "WinPE's work is not ticked here";
}

TEST(StatusPill, TextsAndPulse) {
  EXPECT_STREQ(status_pill(RunState::Idle, 1.0f).text, "待开始");
  EXPECT_STREQ(status_pill(RunState::Done, 1.0f).text, "完成");
  EXPECT_STREQ(status_pill(RunState::Failed, 1.0f).text, "失败");
  EXPECT_STREQ(status_pill(RunState::Stopped, 1.0f).text, "已停止");
  auto running = [](float phase) { return status_pill(RunState::Running, phase).dot_alpha; };
  EXPECT_STREQ(status_pill(RunState::Running, 0).text, "进行中");
  EXPECT_EQ(running(0.0f), 165);        // (0 + 1) × 0.35 + 0.3
  EXPECT_EQ(running(1.5707964f), 255);  // the top of the pulse
  EXPECT_EQ(running(4.712389f), 76);    // its bottom
  EXPECT_EQ(status_pill(RunState::Done, 4.712389f).dot_alpha, 255) << "only running pulses";
}

TEST(DeskApp, OneUpdateCheckAtATimeAndItsVerdict) {
  FakeWorkers workers;
  DeskApp app = app_with(workers);
  app.start();
  app.start_frame(0.5f);
  app.start_frame(0.5f);
  app.check_for_update();  // a click while one runs
  EXPECT_EQ(std::count(workers.started.begin(), workers.started.end(), "update check"), 1);
  EXPECT_FLOAT_EQ(app.pulse_phase, 2.4f);
  workers.update_senders[0].send({"发现新版本", "发现新版本 0.3.0，服务器还没有更新包。", "0.3.0"});
  app.start_frame(0.0f);
  EXPECT_EQ(app.detail, "发现新版本");
  EXPECT_EQ(app.run_log.back(), "发现新版本 0.3.0，服务器还没有更新包。");
  app.check_for_update();
  EXPECT_EQ(std::count(workers.started.begin(), workers.started.end(), "update check"), 2)
      << "a new check once the last one answered";
  for (int i = 0; i < 4; ++i) app.start_frame(1.0f);
  EXPECT_LT(app.pulse_phase, 6.2831855f);
  EXPECT_TRUE(app.update_notice) << "a newer version stays shown";
  app.open_update_page();
  EXPECT_TRUE(workers.pages.empty()) << "its answer named no page";
  workers.update_senders[1].send(
      {"发现新版本", "发现新版本 0.3.0。https://x.example/d", "0.3.0", "https://x.example/d"});
  app.start_frame(0.0f);
  app.open_update_page();
  EXPECT_EQ(workers.pages, std::vector<std::string>{"https://x.example/d"});
  // Asked again with no server to ask: the same line once, not once a click.
  for (int click = 0; click < 3; ++click) {
    app.check_for_update();
    workers.update_senders.back().send({texts::kUpdatesNotChecked, texts::kUpdatesNotChecked});
    app.start_frame(0.0f);
  }
  EXPECT_EQ(std::count(app.run_log.begin(), app.run_log.end(), texts::kUpdatesNotChecked), 1);
}

// A press and its release that came between two frames go to the toolkit a frame each, each
// with the place the pointer had when it came: never with the place it has gone to since.
TEST(PressTiming, EachInAFrameOfItsOwnWhereItCame) {
  PressTiming presses;
  EXPECT_FALSE(presses.next());
  presses.moved(530, 239);
  presses.arrived(0, 1, 0);   // pressed
  presses.arrived(0, 0, 0);   // released
  presses.moved(2559, 1599);  // and gone
  EXPECT_TRUE(presses.waiting()) << "frames must come by themselves";
  EXPECT_EQ(presses.next(), (MousePress{0, 1, 0, 530, 239}));
  EXPECT_EQ(presses.next(), (MousePress{0, 0, 0, 530, 239}));
  EXPECT_FALSE(presses.waiting());
  EXPECT_FALSE(presses.next());
  // After a click changed what is shown, the next waits for a frame that shows it.
  presses.arrived(0, 1, 0);
  presses.changed();
  EXPECT_TRUE(presses.waiting());
  EXPECT_FALSE(presses.next()) << "the frame that draws what changed";
  EXPECT_EQ(presses.next(), (MousePress{0, 1, 0, 2559, 1599}));
  for (std::size_t i = 0; i < 2 * PressTiming::kMostHeld; ++i) presses.arrived(0, 1, 0);
  std::size_t held = 0;
  while (presses.next()) ++held;
  EXPECT_EQ(held, PressTiming::kMostHeld) << "a flood of clicks is bounded";
}

}  // namespace

namespace {

// A disc in Downloads holding Home (index 1) and Pro (index 2), as the agent lists it.
LocalImageList disc_with_home_and_pro() {
  InspectReport inspected;
  inspected.images = {
      {1, "Windows 11 Home", "", "Core", "Client", "zh-CN", kArchX64, "10.0.22631", 1},
      {2, "Windows 11 Pro", "", "Professional", "Client", "zh-CN", kArchX64, "10.0.22631", 1}};
  return LocalImageList{{LocalImageFile{"/home/u/Downloads/Win11.iso", inspected},
                         LocalImageFile{"/home/u/Downloads/notes.iso", std::nullopt}}};
}

// With nothing to download, the image the user has is what the window shows selected, on its
// own tab; its editions install from the file, with the checksum the user was shown.
TEST(DeskApp, ALocalImageIsOfferedAndInstalledFromItsFile) {
  FakeWorkers workers;
  DeskApp app = app_with(workers, "");
  app.start();
  app.facts = modern_machine();
  ASSERT_EQ(workers.search_senders.size(), 1u) << "searched once at start";
  app.apply_local_images(disc_with_home_and_pro());
  ASSERT_TRUE(app.is_local(app.selected_edition));
  EXPECT_EQ(app.editions[app.selected_edition].name, "Windows 11 Home");
  EXPECT_EQ(app.groups.names[app.selected_group], "本地镜像：Win11.iso");
  EXPECT_EQ(app.recommended(), app.selected_edition) << "推荐 only on what can be had";
  const Edition& notes = app.editions.back();
  EXPECT_EQ(notes.group, "本地镜像：notes.iso");
  EXPECT_EQ(app.fit_of(app.editions.size() - 1).verdict, Verdict::Unusable) << "greyed, with why";

  app.install(app.selected_edition);
  ASSERT_TRUE(app.pending_install);
  ASSERT_EQ(workers.hashed, std::vector<std::string>{"/home/u/Downloads/Win11.iso"});
  answer_check(app, workers);
  EXPECT_FALSE(app.can_confirm()) << "not before the checksum is shown";
  app.apply_digest(FileDigest{"/home/u/Downloads/Win11.iso", std::string(64, 'c'), ""});
  ASSERT_TRUE(app.can_confirm());
  app.confirm_install();
  ASSERT_EQ(workers.installs.size(), 1u);
  const PullRequest& pull = workers.installs[0].pull;
  EXPECT_EQ(pull.file, "/home/u/Downloads/Win11.iso");
  EXPECT_FALSE(pull.url);
  EXPECT_EQ(pull.sha256, std::string(64, 'c')) << "the file must still be what was shown";
  EXPECT_EQ(pull.edition_id, "Core");
  EXPECT_EQ(pull.sku, local_sku("/home/u/Downloads/Win11.iso", 1));
}

// A stick too small for the image the user has is refused at the question, with both sizes; one
// that holds it exactly is not. A download's size comes with its first answer: the pull is told
// the stick's size and refuses there, before the first byte.
TEST(DeskApp, AStickTooSmallIsRefusedAtTheQuestion) {
  const std::uint64_t image = 5'100'000'000ull;
  struct Case {
    const char* why;
    std::uint64_t stick;
    bool refused;
  } cases[] = {
      {"one byte short", image - 1, true},
      {"exactly the image", image, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeWorkers workers;
    DeskApp app = app_with(workers, "");
    LocalImageList found = disc_with_home_and_pro();
    found.files[0].inspected->bytes = image;
    app.apply_local_images(found);
    const UsbDisk stick{"/dev/sdb", "Stick", c.stick, "S1"};
    usb_screen_with(app, workers, {stick});
    app.choose_disk(stick.id);
    app.install(app.selected_edition);
    answer_check(app, workers);
    app.apply_digest(FileDigest{"/home/u/Downloads/Win11.iso", std::string(64, 'c'), ""});
    std::string why;
    EXPECT_EQ(app.can_confirm(&why), !c.refused);
    if (c.refused) {
      EXPECT_EQ(why, "这个U盘装不下所选系统：镜像有 5.1 GB，U盘只有 5.0 GB。请换一个更大的U盘。");
    }
  }
  FakeWorkers workers;
  DeskApp app = app_with(workers);
  usb_screen_with(app, workers, {kStick});
  app.choose_disk(kStick.id);
  install_confirmed(app, workers, 0);
  ASSERT_EQ(workers.usb_writes.size(), 1u);
  EXPECT_EQ(workers.usb_writes[0].pull.fit_in, kStick.size);
}
}  // namespace

namespace {

// 浏览…: the file chosen joins the images found and is shown selected; a cancel changes
// nothing; and where the system has no dialog, nothing is asked.
TEST(DeskApp, AnImageFileChosenJoinsThePicker) {
  FakeWorkers workers;
  DeskApp app = app_with(workers);
  app.browse();
  EXPECT_TRUE(workers.choice_senders.empty()) << "no dialog here";
  app.can_browse = true;
  app.start();
  app.apply_local_images(disc_with_home_and_pro());
  const std::size_t found = app.editions.size();
  app.browse();
  ASSERT_EQ(workers.choice_senders.size(), 1u);
  app.add_chosen_image(LocalImageList{});
  EXPECT_EQ(app.editions.size(), found) << "cancelled";
  InspectReport one;
  one.images = {
      {1, "Windows 10 Pro", "", "Professional", "Client", "en-US", kArchX64, "10.0.19045", 1}};
  app.add_chosen_image(LocalImageList{{LocalImageFile{"/mnt/usb/win10.wim", one}}});
  ASSERT_EQ(app.editions.size(), found + 1);
  EXPECT_EQ(app.editions[app.selected_edition].file, "/mnt/usb/win10.wim");
  EXPECT_EQ(app.groups.names[app.selected_group], "本地镜像：win10.wim");
  EXPECT_EQ(app.editions[app.selected_edition].build, 19045u);
  // The same file again replaces its entry.
  app.add_chosen_image(LocalImageList{{LocalImageFile{"/mnt/usb/win10.wim", one}}});
  EXPECT_EQ(app.editions.size(), found + 1);
}

}  // namespace

namespace {

// A BIOS computer, on which Windows 11 cannot run: the window opens on the tab of the edition it
// recommends; a tab chosen selects the card the buttons then act on; a choice of the user's
// stays when the facts arrive after it.
TEST(DeskApp, TheTabAndTheSelectionFollowWhatCanBeDone) {
  MachineFacts bios = modern_machine();
  bios.firmware = Firmware::Bios;
  {
    FakeWorkers workers;
    DeskApp app = app_with(workers);
    app.apply_machine_report(MachineReport{{}, bios});
    ASSERT_TRUE(app.recommended());
    EXPECT_EQ(app.selected_edition, *app.recommended());
    EXPECT_EQ(app.editions[app.selected_edition].group, "Windows 10");
    EXPECT_EQ(app.groups.names[app.selected_group], "Windows 10") << "on its tab";
    app.select_group(0);
    EXPECT_EQ(app.groups.group_of(app.selected_edition), 0u) << "the tab's card is selected";
    app.download_only();
    ASSERT_EQ(workers.pulls.size(), 1u);
    EXPECT_EQ(workers.pulls[0].sku, app.editions[app.groups.members[0].front()].sku)
        << "what is shown selected is what is pulled";
  }
  {
    FakeWorkers workers;
    DeskApp app = app_with(workers);
    app.select_edition(2);
    app.apply_machine_report(MachineReport{{}, bios});
    EXPECT_EQ(app.selected_edition, 2u) << "the user's choice stays";
  }
}

}  // namespace

namespace {

// Beneath the disks: what the write erases, that one is to be chosen, or that none was found;
// a missing PE bundle joined without doubling the punctuation.
TEST(DeskApp, TheLineBeneathTheDisks) {
  const UsbDisk stick{"/dev/sdb", "SanDisk Ultra 29.8 GB", 32'015'679'488ull, "4C53"};
  InstallCheck no_pe;
  no_pe.pe_problem = FailedEvent{"no PE bundle", ErrorKind::NoPeSource};
  struct Case {
    const char* why;
    std::optional<UsbDiskList> listed;
    bool chosen;
    std::optional<InstallCheck> check;
    std::string line;
  } cases[] = {
      {"still asked", std::nullopt, false, std::nullopt, texts::kChooseDisk},
      {"none found", UsbDiskList{{}, {}}, false, std::nullopt, texts::kNoDisksFound},
      {"one found, none chosen", UsbDiskList{{stick}, {}}, false, std::nullopt, texts::kChooseDisk},
      {"chosen", UsbDiskList{{stick}, {}}, true, std::nullopt,
       "将写入 SanDisk Ultra 29.8 GB：上面的全部数据会被清除。"},
      {"chosen, and no PE bundle: one stop between", UsbDiskList{{stick}, {}}, true, no_pe,
       std::string("将写入 SanDisk Ultra 29.8 GB：上面的全部数据会被清除；") + texts::kFailedNoPe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeWorkers workers;
    DeskApp app = app_with(workers);
    app.usb_disks.result = c.listed;
    if (c.chosen) app.chosen_disk = stick.id;
    app.plan_check.result = c.check;
    EXPECT_EQ(usb_disk_line(app), c.line);
    EXPECT_EQ(usb_disk_line(app).find("。；"), std::string::npos);
  }
}

}  // namespace

namespace {

// On the Usb screen a card says what the stick starts on and what the edition needs, whatever
// this computer is.
TEST(EditionFit, WhatAStickStarts) {
  auto catalog = parse_catalog(builtin_catalog_text());
  ASSERT_TRUE(catalog);
  auto of = [&](const std::string& sku) {
    for (const Edition& edition : catalog->editions) {
      if (edition.sku == sku) return stick_line(edition);
    }
    return std::string("no such edition");
  };
  EXPECT_EQ(of("win11-pro-x64"), std::string(texts::kStickStarts) + texts::kWindows11Needs);
  EXPECT_EQ(of("win10-pro-x64"), texts::kStickStarts);
  Edition local;
  local.kind = SystemKind{WindowsRelease::Windows7, kArchX86};
  EXPECT_EQ(stick_line(local), std::string(texts::kStickStarts) + texts::kX86OnBios);
  local.problem = texts::kNotAnImage;
  EXPECT_EQ(stick_line(local), std::string(texts::kUnusableImage) + texts::kNotAnImage);
  EXPECT_EQ(stick_line(Edition{}), "") << "nothing known of it";
}

}  // namespace
