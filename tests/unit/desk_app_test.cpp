// The client's actions and events on DeskApp, with the workers recorded instead of started.

#include <gtest/gtest.h>

#include <functional>

#include "desk/desk_app.hpp"
#include "desk/step_rail.hpp"

namespace {

using namespace desk;

// Records what the app starts and keeps the senders, so a test can play the worker.
struct FakeWorkers : Workers {
  // Holds one line of text per start call, in call order. An install's text also carries its wipe
  // flag and backup list, so comparing this vector checks what was started and with which choices.
  std::vector<std::string> started;
  // Filled by installs as well as downloads, so a test can check the pull settings of both kinds
  // in one loop.
  std::vector<PullRequest> pulls;
  std::vector<InstallRequest> installs;
  // Holding the sender keeps the job alive in the app's eyes, and destroying it is how a test
  // plays a worker thread that ended. Downloads and installs share this vector, so index 1 is the
  // second job started, whatever its kind.
  std::vector<Sender<JobEvent>> job_senders;
  std::vector<Sender<UpdateVerdict>> update_senders;
  // Runs parallel to job_senders and pulls. The test reads answers and stop requests from the
  // object the app handed over at the start, just as the worker would.
  std::vector<std::shared_ptr<FlowControl>> controls;
  void start_install_flow(Sender<JobEvent> events, InstallRequest request,
                          std::shared_ptr<FlowControl> control) override {
    controls.push_back(std::move(control));
    std::string backup;
    // The comma goes before each item except the first: desktop and downloads give
    // "desktop,downloads", and an empty list leaves nothing after "backup=".
    for (const auto& item : request.backup) backup += (backup.empty() ? "" : ",") + item;
    pulls.push_back(request.pull);
    installs.push_back(request);
    started.push_back("install " + request.pull.sku + " " + request.pull.url +
                      " wipe=" + (request.confirm_wipe ? "true" : "false") + " backup=" + backup);
    job_senders.push_back(std::move(events));
  }
  void start_image_pull(Sender<JobEvent> events, PullRequest request,
                        std::shared_ptr<FlowControl> control) override {
    controls.push_back(std::move(control));
    pulls.push_back(request);
    started.push_back("pull " + request.sku + " " + request.url);
    job_senders.push_back(std::move(events));
  }
  void start_update_check(Sender<UpdateVerdict> verdicts) override {
    started.push_back("update check");
    update_senders.push_back(std::move(verdicts));
  }
};

// The app stores a plain pointer to the caller's workers, so they must outlive it. Tests declare
// the workers before the app, which destroys them after it. Returning the app by value is fine
// because the pointer leads to the caller's object, not into the app.
DeskApp app_with(FakeWorkers& workers) {
  auto catalog = parse_catalog(builtin_catalog_text());
  // The URL is the default image source, which the expected pulls below repeat. Nothing is fetched
  // from it, since the workers only record.
  DeskApp app = make_desk_app(*catalog, {}, "http://127.0.0.1:1/win11.wim");
  app.workers = &workers;
  return app;
}

TEST(DeskApp, StartsAsTheWindowOpens) {
  FakeWorkers workers;
  DeskApp app = app_with(workers);
  EXPECT_EQ(app.detail, "看本机 → 选系统 → 下载 → 一键重装。AI / 远控仍走 CLI。");
  EXPECT_EQ(app.run_log,
            std::vector<std::string>{"已打开Tarvik一键重装。每一步在 PE 内会截图到 logs/shots/。"});
  EXPECT_EQ(app.engine, 1u);
  EXPECT_EQ(app.target, Target::Disk);
  EXPECT_EQ(app.screen, Screen::Reinstall);
  EXPECT_EQ(app.run_state, RunState::Idle);
  EXPECT_EQ(app.backup_items, (std::array<bool, 5>{true, true, true, true, true}));
  EXPECT_TRUE(workers.started.empty()) << "nothing before start()";
  // Building the app starts no work. The update check begins only with this call, which is why the
  // list was checked empty just before.
  app.start();
  EXPECT_EQ(workers.started, std::vector<std::string>{"update check"}) << "the first check";
}

// The engine chooses how many connections the pull uses, for a download and an install alike.
TEST(DeskApp, TheEngineChoosesTheConnections) {
  // Engine 0 gets a single connection and the others get 8. The row with 7 fixes the result for an
  // index well above the rest: it also gets 8.
  struct Case {
    unsigned engine;
    int connections;
  } cases[] = {{0, 1}, {1, 8}, {2, 8}, {7, 8}};
  for (const auto& c : cases) {
    FakeWorkers workers;
    DeskApp app = app_with(workers);
    app.set_engine(c.engine);
    app.download_only();
    // The download has to end and back() has to return the app to Idle before the install, because
    // an install confirmed during a running flow starts nothing and the second pull would be
    // absent.
    app.apply_event(DoneEvent{"done"});
    app.back();
    app.install(0);
    app.confirm_install();
    ASSERT_EQ(workers.pulls.size(), 2u);
    for (const PullRequest& pull : workers.pulls) {
      EXPECT_EQ(pull.connections, c.connections) << "engine " << c.engine;
    }
  }
}

// The chosen edition is pulled from its own source when the catalog gives one, and prepare gets
// the catalog's PE bundle.
TEST(DeskApp, EachEditionFromItsOwnSource) {
  // A checksum of 64 hex digits, the length the catalog parser asks for.
  const std::string sum(64, 'd');
  // Built by hand, so no parser is involved. The second edition stops after its architecture and
  // leaves url, sha256 and edition_id empty, which is what sends it to the default image.
  Catalog catalog{
      {{"Windows 11", "专业版", "pro", "64位", "http://127.0.0.1:2/pro.wim", sum, "Professional"},
       {"Windows 11", "家庭版", "home", "64位"}},
      PeSource{"http://127.0.0.1:2/pe.zip", ""}};
  FakeWorkers workers;
  DeskApp app = make_desk_app(catalog, {}, "http://127.0.0.1:1/default.wim");
  app.workers = &workers;
  app.install(0);
  app.confirm_install();
  // A failed flow, like a finished one, needs back() before another install can start.
  app.apply_event(FailedEvent{"stopped"});
  app.back();
  app.install(1);
  app.confirm_install();
  ASSERT_EQ(workers.installs.size(), 2u);
  EXPECT_EQ(workers.installs[0].pull.url, "http://127.0.0.1:2/pro.wim");
  EXPECT_EQ(workers.installs[0].pull.sha256, sum);
  EXPECT_EQ(workers.installs[0].pull.edition_id, "Professional");
  EXPECT_EQ(workers.installs[1].pull.url, "http://127.0.0.1:1/default.wim")
      << "an edition without a source of its own takes DEFAULT_IMAGE_URL";
  // The default image brings no checksum with it, and the first edition's checksum must not carry
  // over into the second request.
  EXPECT_EQ(workers.installs[1].pull.sha256, "");
  // The PE bundle belongs to the catalog as a whole, so both installs get the same one, whichever
  // source their image has.
  for (const auto& install : workers.installs) EXPECT_EQ(install.pe, catalog.pe);
}

// Each row: what the user does, from which state, and what must follow.
TEST(DeskApp, ActionsInEveryState) {
  // The fields state, step, detail, sku and target describe the app after the action, while
  // new_log and started hold only what the action itself added. Whatever the preparation logged or
  // started is left out.
  struct Case {
    const char* why;
    // May be null, in which case the action runs on a freshly built app.
    std::function<void(DeskApp&)> before;
    std::function<void(DeskApp&)> action;
    RunState state;
    unsigned step;
    std::string detail;
    std::vector<std::string> new_log;
    std::vector<std::string> started;
    std::string sku;
    // The default lets rows that have nothing to do with the USB screen leave this field out.
    Target target = Target::Disk;
  } cases[] = {
      {"download only on the default edition",
       nullptr,
       [](DeskApp& a) { a.download_only(); },
       RunState::Running,
       0,
       "正在拉取镜像…",
       {"下载 Windows 11 专业版 64位，引擎 aria2 多线程"},
       {"pull win11-pro-x64 http://127.0.0.1:1/win11.wim"},
       "win11-pro-x64"},
      {"download only with the selection in another group: the tab's first edition",
       [](DeskApp& a) {
         // Edition 5 lies outside group 2, whose members in the built-in menu are 11 and 12. The
         // download therefore takes edition 11, the first of the open tab, and not the one
         // selected earlier.
         a.select_edition(5);
         a.select_group(2);
         a.set_engine(0);
       },
       [](DeskApp& a) { a.download_only(); },
       RunState::Running,
       0,
       "正在拉取镜像…",
       {"下载 Windows 8.1 专业版 64位，引擎 直链"},
       {"pull win81-pro-x64 http://127.0.0.1:1/win11.wim"},
       "win81-pro-x64"},
      {"download only while running: the selection moves, nothing starts",
       [](DeskApp& a) {
         // This first download keeps the app Running. The tested second call then moves the
         // selection to the first edition of group 3, but leaves the log, the detail and the
         // workers alone.
         a.download_only();
         a.select_group(3);
       },
       [](DeskApp& a) { a.download_only(); },
       RunState::Running,
       0,
       "正在拉取镜像…",
       {},
       {},
       "win7-ult-x64"},
      {"install asks first",
       nullptr,
       [](DeskApp& a) { a.install(1); },
       RunState::Idle,
       0,
       texts::kStartDetail,
       {},
       {},
       "win11-home-x64"},
      {"install confirmed, every backup item ticked",
       nullptr,
       [](DeskApp& a) {
         // install() only selects the edition and opens the question. The worker starts in
         // confirm_install(), so the two calls are needed in this order.
         a.install(0);
         a.confirm_install();
       },
       RunState::Running,
       0,
       "正在启动Tarvik PE 流程…",
       {"重装前备份：桌面、文档、下载、收藏夹、驱动。Windows 上存到 C 盘以外的分区，装完放进 "
        "Users\\Default。",
        "安装到本机：Windows 11 专业版 64位"},
       {"install win11-pro-x64 http://127.0.0.1:1/win11.wim wipe=true "
        "backup=desktop,documents,downloads,favorites,drivers"},
       "win11-pro-x64"},
      {"install confirmed without backups",
       [](DeskApp& a) {
         // All five items start ticked, so one toggle each leaves none. The log then says that
         // nothing is backed up, and the request's list is empty.
         for (std::size_t i = 0; i < 5; ++i) a.toggle_backup(i);
       },
       [](DeskApp& a) {
         a.install(4);
         a.confirm_install();
       },
       RunState::Running,
       0,
       "正在启动Tarvik PE 流程…",
       {"重装前不备份。", "安装到本机：Windows 10 专业版 64位"},
       {"install win10-pro-x64 http://127.0.0.1:1/win11.wim wipe=true backup="},
       "win10-pro-x64"},
      {"install of another edition than the one downloaded: that one is pulled",
       [](DeskApp& a) {
         a.download_only();
         // The event is applied directly instead of through the channel, so no frame is needed to
         // deliver it.
         a.apply_event(DoneEvent{"镜像已就绪，可点「安装此系统」。"});
         a.back();
       },
       [](DeskApp& a) {
         // The finished download was for another edition, so the new request must carry this
         // edition's sku and not reuse the earlier one.
         a.install(1);
         a.confirm_install();
       },
       RunState::Running,
       0,
       "正在启动Tarvik PE 流程…",
       {"重装前备份：桌面、文档、下载、收藏夹、驱动。Windows 上存到 C 盘以外的分区，装完放进 "
        "Users\\Default。",
        "安装到本机：Windows 11 家庭版 64位"},
       {"install win11-home-x64 http://127.0.0.1:1/win11.wim wipe=true "
        "backup=desktop,documents,downloads,favorites,drivers"},
       "win11-home-x64"},
      {"install on the USB screen: no wipe, one log line",
       [](DeskApp& a) { a.show_screen(Screen::Usb); },
       [](DeskApp& a) {
         // All backup items are still ticked here, yet the request has an empty backup list and
         // wipe=false: the USB target overrides them, and the usual backup line is not logged.
         a.install(0);
         a.confirm_install();
       },
       RunState::Running,
       0,
       "正在启动Tarvik PE 流程…",
       {"不清盘模式：Windows 11 专业版 64位。重启进入 PE，不清除任何数据。"},
       {"install win11-pro-x64 http://127.0.0.1:1/win11.wim wipe=false backup="},
       "win11-pro-x64",
       Target::Usb},
      {"install with some items ticked: those are backed up",
       [](DeskApp& a) {
         // Items count from 0 in the order desktop, documents, downloads, favorites, drivers.
         // Toggling 1 and 4 drops documents and drivers and leaves the other three in their order.
         a.toggle_backup(1);
         a.toggle_backup(4);
       },
       [](DeskApp& a) {
         a.install(0);
         a.confirm_install();
       },
       RunState::Running,
       0,
       "正在启动Tarvik PE 流程…",
       {"重装前备份：桌面、下载、收藏夹。Windows 上存到 C 盘以外的分区，装完放进 Users\\Default。",
        "安装到本机：Windows 11 专业版 64位"},
       {"install win11-pro-x64 http://127.0.0.1:1/win11.wim wipe=true "
        "backup=desktop,downloads,favorites"},
       "win11-pro-x64"},
      {"install cancelled starts nothing",
       nullptr,
       [](DeskApp& a) {
         a.install(2);
         // Cancelling withdraws the question, so the confirm after it finds nothing to act on. The
         // selection made by install(2) stays.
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
       [](DeskApp& a) { a.download_only(); },
       [](DeskApp& a) {
         // During a running flow install() opens no question, so the confirm after it has no
         // effect and the download's detail stays in place.
         a.install(3);
         a.confirm_install();
       },
       RunState::Running,
       0,
       "正在拉取镜像…",
       {},
       {},
       "win11-ent-x64"},
      {"back after Done keeps step, log and choices",
       [](DeskApp& a) {
         a.download_only();
         // Done writes its text before the action is measured. The row then shows that back()
         // clears the detail and adds no log line, while the selected edition stays.
         a.apply_event(DoneEvent{"ok"});
       },
       [](DeskApp& a) { a.back(); },
       RunState::Idle,
       0,
       "",
       {},
       {},
       "win11-pro-x64"},
      {"back after Failed",
       [](DeskApp& a) {
         a.download_only();
         a.apply_event(FailedEvent{"boom"});
       },
       [](DeskApp& a) { a.back(); },
       RunState::Idle,
       0,
       "",
       {},
       {},
       "win11-pro-x64"},
      {"nav: USB sets the target, run log leaves it",
       nullptr,
       [](DeskApp& a) {
         // The target changes with the Usb and Reinstall screens only. Opening the run log must
         // leave Usb in place, or looking at the log would turn a later install into one that
         // wipes the disk.
         a.show_screen(Screen::Usb);
         a.show_screen(Screen::RunLog);
       },
       RunState::Idle,
       0,
       texts::kStartDetail,
       {},
       {},
       "",
       Target::Usb},
      {"nav: back to reinstall resets the target to disk",
       [](DeskApp& a) { a.show_screen(Screen::Usb); },
       [](DeskApp& a) { a.show_screen(Screen::Reinstall); },
       RunState::Idle,
       0,
       texts::kStartDetail,
       {},
       {},
       "",
       Target::Disk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeWorkers workers;
    // Each row gets its own workers and app, so no selection, log line or running flow passes from
    // one row to the next.
    DeskApp app = app_with(workers);
    if (c.before) c.before(app);
    // Both sizes are taken after the preparation and before the action. They are the offsets from
    // which the new log lines and starts are compared below.
    std::size_t log_before = app.run_log.size();
    std::size_t started_before = workers.started.size();
    c.action(app);
    EXPECT_EQ(app.run_state, c.state);
    EXPECT_EQ(static_cast<unsigned>(app.step), c.step);
    EXPECT_EQ(app.detail, c.detail);
    EXPECT_EQ(std::vector<std::string>(app.run_log.begin() + log_before, app.run_log.end()),
              c.new_log);
    EXPECT_EQ(
        std::vector<std::string>(workers.started.begin() + started_before, workers.started.end()),
        c.started);
    EXPECT_EQ(app.selected_sku, c.sku);
    EXPECT_EQ(app.target, c.target);
  }
}

TEST(DeskApp, WorkerEventsMoveTheFlowAndLateOnesGoNowhere) {
  FakeWorkers workers;
  DeskApp app = app_with(workers);
  app.install(0);
  app.confirm_install();
  ASSERT_EQ(workers.job_senders.size(), 1u);
  // A reference into the vector, valid only while no other job starts: another push_back could
  // move the elements.
  Sender<JobEvent>& worker = workers.job_senders[0];
  worker.send(StepEvent{FlowStep::Pull, "SKU win11-pro-x64"});
  worker.send(StepEvent{FlowStep::Prepare, "执行 prepare…"});
  worker.send(StepEvent{FlowStep::Restart, "准备重启进入Tarvik PE…"});
  worker.send(FailedEvent{"install 失败（exit 2）：refusing to wipe"});
  // Queued before the app has read anything, so the send itself works. The app must stop at the
  // failure while draining the queue, or the step would become ApplyImage.
  worker.send(StepEvent{FlowStep::ApplyImage, "too late"});
  // One frame takes in everything that is waiting, here three steps and the failure, so no frame
  // per event is needed.
  app.start_frame(0.016f);
  EXPECT_EQ(app.run_state, RunState::Failed);
  EXPECT_EQ(app.step, FlowStep::Restart);
  EXPECT_EQ(app.detail, "install 失败（exit 2）：refusing to wipe");
  EXPECT_EQ(app.run_log.back(), "install 失败（exit 2）：refusing to wipe");
  EXPECT_FALSE(app.job_events) << "the flow is over";
  // On failure the app lets go of its receiver, and that is how a worker still running learns that
  // nobody listens any more: send returns false.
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
    app.install(0);
    app.confirm_install();
    ASSERT_EQ(workers.controls.size(), 1u);
    // Three lines in one message, two about what was skipped and a last one on the backup's
    // result. They let the prefixing of every line be checked, not just of the first.
    workers.job_senders[0].send(
        BackupIncompleteEvent{"favorites：this user has no such folder\nx\n备份完成：D:\\"});
    app.start_frame(0.016f);
    // The flow still counts as Running while the question is open, so no other job can start in
    // the meantime.
    EXPECT_EQ(app.run_state, RunState::Running);
    ASSERT_TRUE(app.incomplete_backup);
    // The whole list is a single log entry: a heading, then each of the three lines with a bar in
    // front of it.
    EXPECT_EQ(app.run_log.back(),
              "备份不完整，以下没有备份：\n│ favorites：this user has no such folder\n│ x\n│ "
              "备份完成：D:\\");
    if (go_on) {
      app.go_on_without_skipped();
    } else {
      app.cancel_after_incomplete_backup();
    }
    EXPECT_FALSE(app.incomplete_backup);
    // The answer was given above, so this call has it ready. It returns true for going on and
    // false for cancelling.
    EXPECT_EQ(workers.controls[0]->wait_for_answer(), go_on);
    // In the cancel pass this click contradicts the first answer. The check after it shows that
    // the first one stands, so a late click cannot let a cancelled wipe go ahead.
    app.go_on_without_skipped();  // a second click changes nothing
    EXPECT_EQ(workers.controls[0]->wait_for_answer(), go_on);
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
  // Withdraws the question only: the window stays, and the flow's stopper is untouched.
  app.keep_running();
  EXPECT_FALSE(app.close_asked);
  EXPECT_FALSE(app.quit);
  EXPECT_FALSE(workers.controls[0]->stopper().stopped());
  // The earlier question was withdrawn, so closing has to be asked for again before it can be
  // confirmed.
  EXPECT_FALSE(app.request_close());
  app.confirm_close();
  EXPECT_TRUE(app.quit);
  // The stop travels through the FlowControl that the app shares with the worker, so the worker
  // sees it without any message being sent.
  EXPECT_TRUE(workers.controls[0]->stopper().stopped()) << "the agent ends with the window";
}

// A worker whose thread ends without Done or Failed (its sender dropped): the flow fails with
// a text that says so, instead of running for ever.
TEST(DeskApp, AWorkerThatVanishesFailsTheFlow) {
  FakeWorkers workers;
  DeskApp app = app_with(workers);
  app.download_only();
  workers.job_senders[0].send(StepEvent{FlowStep::Pull, "SKU win11-pro-x64"});
  // Destroying the sender leaves the queued step readable. Once that is taken, the channel reports
  // Disconnected, and with no Done or Failed seen the app fails the flow on its own.
  workers.job_senders.clear();  // gone, without a last word
  app.start_frame(0.016f);
  EXPECT_EQ(app.run_state, RunState::Failed);
  EXPECT_EQ(app.step, FlowStep::Pull);
  EXPECT_EQ(app.detail, "后台任务意外结束，没有留下结果。请再试一次。");
  EXPECT_EQ(app.run_log.back(), app.detail);
  EXPECT_FALSE(app.job_events);
  EXPECT_FALSE(app.animating());
}

// Rows before the current step are Done and rows after it Pending, while the current one follows
// the run state: an install failed at step 1 gives Done, Failed, then three Pending. When Idle all
// five are Pending, whatever the step. The model reads only the app's fields, so no workers are
// needed.
TEST(StepRail, RowsByFlowRunStateAndStep) {
  using enum StepState;
  struct Case {
    const char* why;
    Flow flow;
    RunState state;
    unsigned step;
    std::array<StepState, 5> rows;
    // Null means that no button is shown, as while a flow runs or nothing has started. The
    // finished and failed states each have their own text.
    const char* button;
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
      {"an install pulling",
       Flow::Install,
       RunState::Running,
       0,
       {Current, Pending, Pending, Pending, Pending},
       nullptr},
      {"an install restarting",
       Flow::Install,
       RunState::Running,
       3,
       {Done, Done, Done, Current, Pending},
       nullptr},
      {"an install done: PE goes on to the end",
       Flow::Install,
       RunState::Done,
       4,
       {Done, Done, Done, Done, Done},
       "完成，返回选择"},
      {"an install failed in prepare",
       Flow::Install,
       RunState::Failed,
       1,
       {Done, Failed, Pending, Pending, Pending},
       "返回选择"},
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
    app.run_state = c.state;
    app.step = static_cast<FlowStep>(c.step);
    auto model = step_rail_model(app);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(model.rows[i].state, c.rows[i]) << c.why << ", row " << i;
    // Whether a button exists is compared first, and the texts only where one is expected.
    EXPECT_EQ(model.button == nullptr, c.button == nullptr) << c.why;
    if (c.button) {
      EXPECT_STREQ(model.button, c.button) << c.why;
    }
    // The heading follows the step alone, so even the idle row carries the title of step 2.
    EXPECT_EQ(model.heading, kFlowSteps[c.step].title) << c.why;
  }
  DeskApp odd;
  // Step 7 is past the five rows, so it has no title of its own. The heading must fall back to a
  // general text instead of reading beyond the table.
  odd.step = static_cast<FlowStep>(7);
  EXPECT_EQ(step_rail_model(odd).heading, "进行中");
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
  // The flow was a Download, so its Done completes the first row only. Marking the others would
  // tell the user that an install had happened.
  EXPECT_EQ(step_rail_model(app).rows[1].state, StepState::Pending) << "no prepare ran";
  EXPECT_EQ(status_pill(app.run_state, 0).text, std::string("完成"));
  app.back();
  app.install(0);
  app.confirm_install();
  // The install is the second job, hence index 1. The reference holds because no further job
  // starts in this test.
  auto& worker = workers.job_senders[1];
  // Only steps 0 to 3 are reported. The fifth row still ends as Done below, because the Done of an
  // install completes the whole rail.
  for (unsigned step : {0u, 1u, 2u, 3u}) worker.send(StepEvent{static_cast<FlowStep>(step), "s"});
  worker.send(DoneEvent{"主机侧完成。PE 内可用 Zu-Ror 看进度/补下镜像。"});
  app.start_frame(0.016f);
  EXPECT_EQ(app.run_state, RunState::Done);
  for (const auto& row : step_rail_model(app).rows) EXPECT_EQ(row.state, StepState::Done);
}

TEST(StatusPill, TextsAndPulse) {
  EXPECT_STREQ(status_pill(RunState::Idle, 1.0f).text, "待开始");
  EXPECT_STREQ(status_pill(RunState::Done, 1.0f).text, "完成");
  EXPECT_STREQ(status_pill(RunState::Failed, 1.0f).text, "失败");
  // The phase is an angle in radians, and the alpha follows its sine, scaled to 255.
  auto running = [](float phase) { return status_pill(RunState::Running, phase).dot_alpha; };
  EXPECT_STREQ(status_pill(RunState::Running, 0).text, "进行中");
  // 0.65 × 255 is 165.75, and the fraction is cut off, not rounded.
  EXPECT_EQ(running(0.0f), 165);        // (0 + 1) × 0.35 + 0.3
  EXPECT_EQ(running(1.5707964f), 255);  // the top of the pulse
  // The sine is -1 here, which leaves 0.3 × 255 = 76.5, cut to 76. The dot dims but never
  // disappears.
  EXPECT_EQ(running(4.712389f), 76);    // its bottom
  EXPECT_EQ(status_pill(RunState::Done, 4.712389f).dot_alpha, 255) << "only running pulses";
}

TEST(DeskApp, OneUpdateCheckAtATimeAndItsVerdict) {
  FakeWorkers workers;
  DeskApp app = app_with(workers);
  app.start();
  app.start_frame(0.5f);
  app.start_frame(0.5f);
  // The check begun by start() has not answered yet, so this click must not start a second one.
  app.check_for_update();  // a click while one runs
  EXPECT_EQ(workers.started, std::vector<std::string>{"update check"});
  // Two frames of half a second make one second, so the phase advances by 2.4 per second.
  EXPECT_FLOAT_EQ(app.pulse_phase, 2.4f);
  // The first text becomes the detail and the second, longer one goes to the run log.
  workers.update_senders[0].send({"发现新版本", "发现新版本 0.3.0，服务器还没有更新包。"});
  // A frame of zero length still delivers waiting messages, and it leaves the phase where it was.
  app.start_frame(0.0f);
  EXPECT_EQ(app.detail, "发现新版本");
  EXPECT_EQ(app.run_log.back(), "发现新版本 0.3.0，服务器还没有更新包。");
  app.check_for_update();
  EXPECT_EQ(workers.started.size(), 2u) << "a new check once the last one answered";
  // Four more seconds at the same rate would take the phase from 2.4 to 12.0. It has to wrap at a
  // full turn, 2π, which brings it to about 5.72.
  for (int i = 0; i < 4; ++i) app.start_frame(1.0f);
  EXPECT_LT(app.pulse_phase, 6.2831855f);
}

}  // namespace
