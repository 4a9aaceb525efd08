// The client's actions and events on DeskApp, with the workers recorded instead of started.

#include <gtest/gtest.h>

#include <functional>

#include "desk/desk_app.hpp"
#include "desk/step_rail.hpp"

namespace {

using namespace desk;

// Records what the app starts and keeps the senders, so a test can play the worker.
struct FakeWorkers : Workers {
  std::vector<std::string> started;
  std::vector<Sender<JobEvent>> job_senders;
  std::vector<Sender<std::string>> update_senders;
  void start_install_flow(Sender<JobEvent> events, bool confirm_wipe) override {
    started.push_back(std::string("install wipe=") + (confirm_wipe ? "true" : "false"));
    job_senders.push_back(std::move(events));
  }
  void start_image_pull(Sender<JobEvent> events, std::string sku, std::string url) override {
    started.push_back("pull " + sku + " " + url);
    job_senders.push_back(std::move(events));
  }
  void start_update_check(Sender<std::string> messages) override {
    started.push_back("update check");
    update_senders.push_back(std::move(messages));
  }
};

DeskApp app_with(FakeWorkers& workers) {
  auto editions = parse_catalog(builtin_catalog_text());
  DeskApp app = make_desk_app(*editions, {}, "http://127.0.0.1:1/win11.wim");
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
  EXPECT_FALSE(app.update_check_started);
}

// Each row: what the user does, from which state, and what must follow.
TEST(DeskApp, ActionsInEveryState) {
  struct Case {
    const char* why;
    std::function<void(DeskApp&)> before;
    std::function<void(DeskApp&)> action;
    RunState state;
    unsigned step;
    std::string detail;
    std::vector<std::string> new_log;
    std::vector<std::string> started;
    std::string sku;
    Target target = Target::Disk;
  } cases[] = {
      {"download only on the default edition", nullptr, [](DeskApp& a) { a.download_only(); },
       RunState::Running, 0, "正在拉取镜像…", {"下载 Windows 11 专业版 64位，引擎 aria2 多线程"},
       {"pull win11-pro-x64 http://127.0.0.1:1/win11.wim"}, "win11-pro-x64"},
      {"download only with the selection in another group: the tab's first edition",
       [](DeskApp& a) {
         a.select_edition(5);
         a.select_group(2);
         a.set_engine(0);
       },
       [](DeskApp& a) { a.download_only(); }, RunState::Running, 0, "正在拉取镜像…",
       {"下载 Windows 8.1 专业版 64位，引擎 直链"}, {"pull win81-pro-x64 http://127.0.0.1:1/win11.wim"},
       "win81-pro-x64"},
      {"download only while running: the selection moves, nothing starts",
       [](DeskApp& a) {
         a.download_only();
         a.select_group(3);
       },
       [](DeskApp& a) { a.download_only(); }, RunState::Running, 0, "正在拉取镜像…", {},
       {}, "win7-ult-x64"},
      {"install asks first", nullptr, [](DeskApp& a) { a.install(1); }, RunState::Idle, 0,
       kStartDetail, {}, {}, "win11-home-x64"},
      {"install confirmed, every backup item ticked", nullptr,
       [](DeskApp& a) {
         a.install(0);
         a.confirm_install();
       },
       RunState::Running, 1, "正在启动Tarvik PE 流程…",
       {"重装前备份：桌面、文档、下载、收藏夹、驱动。Windows 上存到 C 盘以外的分区，装完放进 "
        "Users\\Default。",
        "安装到本机：Windows 11 专业版 64位"},
       {"install wipe=true"}, "win11-pro-x64"},
      {"install confirmed without backups",
       [](DeskApp& a) {
         for (std::size_t i = 0; i < 5; ++i) a.toggle_backup(i);
       },
       [](DeskApp& a) {
         a.install(4);
         a.confirm_install();
       },
       RunState::Running, 1, "正在启动Tarvik PE 流程…",
       {"重装前不备份。", "安装到本机：Windows 10 专业版 64位"}, {"install wipe=true"},
       "win10-pro-x64"},
      {"install on the USB screen: no wipe, one log line",
       [](DeskApp& a) { a.show_screen(Screen::Usb); },
       [](DeskApp& a) {
         a.install(0);
         a.confirm_install();
       },
       RunState::Running, 1, "正在启动Tarvik PE 流程…",
       {"写入U盘：Windows 11 专业版 64位。只格式化确认过的可移动磁盘。"}, {"install wipe=false"},
       "win11-pro-x64", Target::Usb},
      {"install cancelled starts nothing", nullptr,
       [](DeskApp& a) {
         a.install(2);
         a.cancel_install();
         a.confirm_install();
       },
       RunState::Idle, 0, kStartDetail, {}, {}, "win11-edu-x64"},
      {"install while running changes the selection only",
       [](DeskApp& a) { a.download_only(); },
       [](DeskApp& a) {
         a.install(3);
         a.confirm_install();
       },
       RunState::Running, 0, "正在拉取镜像…", {}, {}, "win11-ent-x64"},
      {"back after Done keeps step, log and choices",
       [](DeskApp& a) {
         a.download_only();
         a.apply_event(DoneEvent{"ok"});
       },
       [](DeskApp& a) { a.back(); }, RunState::Idle, 4, "", {}, {}, "win11-pro-x64"},
      {"back after Failed", [](DeskApp& a) {
         a.download_only();
         a.apply_event(FailedEvent{"boom"});
       },
       [](DeskApp& a) { a.back(); }, RunState::Idle, 0, "", {}, {}, "win11-pro-x64"},
      {"nav: USB sets the target, run log leaves it",
       nullptr,
       [](DeskApp& a) {
         a.show_screen(Screen::Usb);
         a.show_screen(Screen::RunLog);
       },
       RunState::Idle, 0, kStartDetail, {}, {}, "", Target::Usb},
      {"nav: back to reinstall resets the target to disk",
       [](DeskApp& a) { a.show_screen(Screen::Usb); },
       [](DeskApp& a) { a.show_screen(Screen::Reinstall); }, RunState::Idle, 0, kStartDetail, {},
       {}, "", Target::Disk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeWorkers workers;
    DeskApp app = app_with(workers);
    if (c.before) c.before(app);
    std::size_t log_before = app.run_log.size();
    std::size_t started_before = workers.started.size();
    c.action(app);
    EXPECT_EQ(app.run_state, c.state);
    EXPECT_EQ(app.step_index, c.step);
    EXPECT_EQ(app.detail, c.detail);
    EXPECT_EQ(std::vector<std::string>(app.run_log.begin() + log_before, app.run_log.end()),
              c.new_log);
    EXPECT_EQ(std::vector<std::string>(workers.started.begin() + started_before,
                                       workers.started.end()),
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
  Sender<JobEvent>& worker = workers.job_senders[0];
  worker.send(StepEvent{1, "执行 prepare…"});
  worker.send(StepEvent{2, "准备重启进入Tarvik PE…"});
  worker.send(FailedEvent{"install 失败（exit 2）"});
  worker.send(StepEvent{3, "too late"});
  app.start_frame(0.016f);
  EXPECT_EQ(app.run_state, RunState::Failed);
  EXPECT_EQ(app.step_index, 2u);
  EXPECT_EQ(app.detail, "install 失败（exit 2）");
  EXPECT_EQ(app.run_log.back(), "install 失败（exit 2）");
  EXPECT_FALSE(app.job_events) << "the flow is over";
  EXPECT_FALSE(worker.send(StepEvent{3, "later still"})) << "the receiver is gone";

  auto rail = step_rail_model(app);
  EXPECT_EQ(rail.heading, "重启进入 PE");
  EXPECT_STREQ(rail.button, "返回选择");
  EXPECT_TRUE(rail.rows[0].tick && rail.rows[1].tick) << "row 0 too, though nothing downloaded";
  EXPECT_EQ(rail.rows[2].mark, palette::kRed);
  EXPECT_EQ(rail.rows[2].text, palette::kRed);
  EXPECT_EQ(rail.rows[3].mark, palette::kPendingMark);
  EXPECT_EQ(rail.rows[4].text, palette::kMuted);
}

TEST(StepRail, RowsByRunStateAndStep) {
  using namespace palette;
  struct Case {
    RunState state;
    unsigned step;
    std::array<Colour, 5> marks;
    std::array<bool, 5> ticks;
    const char* button;
  } cases[] = {
      {RunState::Running, 0, {kAccent, kPendingMark, kPendingMark, kPendingMark, kPendingMark},
       {false, false, false, false, false}, nullptr},
      {RunState::Running, 3, {kGreen, kGreen, kGreen, kAccent, kPendingMark},
       {true, true, true, false, false}, nullptr},
      {RunState::Done, 4, {kGreen, kGreen, kGreen, kGreen, kGreen}, {true, true, true, true, true},
       "完成，返回选择"},
      {RunState::Failed, 0, {kRed, kPendingMark, kPendingMark, kPendingMark, kPendingMark},
       {false, false, false, false, false}, "返回选择"},
  };
  for (const auto& c : cases) {
    DeskApp app;
    app.run_state = c.state;
    app.step_index = c.step;
    auto model = step_rail_model(app);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(model.rows[i].mark, c.marks[i]) << static_cast<int>(c.state) << " row " << i;
      EXPECT_EQ(model.rows[i].tick, c.ticks[i]) << static_cast<int>(c.state) << " row " << i;
    }
    EXPECT_EQ(model.button == nullptr, c.button == nullptr);
    if (c.button) {
      EXPECT_STREQ(model.button, c.button);
    }
    EXPECT_EQ(model.heading, kStepTitles[c.step]);
  }
  DeskApp odd;
  odd.step_index = 7;
  EXPECT_EQ(step_rail_model(odd).heading, "进行中");
}

TEST(StatusPill, TextColoursAndPulse) {
  using namespace palette;
  EXPECT_STREQ(status_pill(RunState::Idle, 1.0f).text, "待开始");
  EXPECT_EQ(status_pill(RunState::Idle, 1.0f).fill, kIdlePill);
  EXPECT_EQ(status_pill(RunState::Done, 1.0f).colour, kGreen);
  EXPECT_EQ(status_pill(RunState::Failed, 1.0f).fill, kRedSoft);
  auto running = [](float phase) { return status_pill(RunState::Running, phase).dot_alpha; };
  EXPECT_STREQ(status_pill(RunState::Running, 0).text, "进行中");
  EXPECT_EQ(running(0.0f), 165);              // (0 + 1) × 0.35 + 0.3
  EXPECT_EQ(running(1.5707964f), 255);        // the top of the pulse
  EXPECT_EQ(running(4.712389f), 76);          // its bottom
  EXPECT_EQ(status_pill(RunState::Done, 4.712389f).dot_alpha, 255) << "only running pulses";
}

TEST(DeskApp, FramesStartOneUpdateCheckAndTakeItsMessage) {
  FakeWorkers workers;
  DeskApp app = app_with(workers);
  app.start_frame(0.5f);
  app.start_frame(0.5f);
  app.check_for_update();  // a click while one runs
  EXPECT_EQ(workers.started, std::vector<std::string>{"update check"});
  EXPECT_FLOAT_EQ(app.pulse_phase, 2.4f);
  workers.update_senders[0].send("发现新版本 0.3.0，服务器还没有更新包。");
  app.start_frame(0.0f);
  EXPECT_EQ(app.detail, "发现新版本");
  EXPECT_EQ(app.run_log.back(), "发现新版本 0.3.0，服务器还没有更新包。");
  app.check_for_update();
  EXPECT_EQ(workers.started.size(), 2u) << "a new check once the last one answered";
  for (int i = 0; i < 4; ++i) app.start_frame(1.0f);
  EXPECT_LT(app.pulse_phase, 6.2831855f);
}

}  // namespace
