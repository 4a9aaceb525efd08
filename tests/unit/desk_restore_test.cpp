// The restore as the client runs it: the card that offers a backup found, the Restore screen's
// choices and the run they start, and the words of a result.

#include <gtest/gtest.h>

#include "desk/desk_app.hpp"
#include "desk/restore_flow.hpp"

namespace {

using namespace desk;

// Stands in for the workers that would do the real jobs: nothing runs, and what the tests need of
// a started job is kept for them to look at. The test then plays the worker itself by sending an
// answer through a kept sender, and calls start_frame so that the app takes it in.
struct RecordingWorkers : Workers {
  std::vector<Sender<BackupList>> lists;
  std::vector<RestoreRun> restores;
  std::vector<std::string> dismissed;
  // Image pulls and restores share this list, so back() is the job started last, whichever of the
  // two it was.
  std::vector<Sender<JobEvent>> events;
  void start_install_flow(Sender<JobEvent>, desk::InstallRequest,
                          std::shared_ptr<FlowControl>) override {}
  void start_image_pull(Sender<JobEvent> sent, PullRequest, std::shared_ptr<FlowControl>) override {
    events.push_back(std::move(sent));
  }
  void start_update_check(Sender<UpdateVerdict>) override {}
  void start_machine_snapshot(Sender<MachineReport>) override {}
  void start_install_check(Sender<InstallCheck>, CheckRequest) override {}
  void start_usb_list(Sender<UsbDiskList>) override {}
  void start_usb_write(Sender<JobEvent>, desk::UsbWriteRequest,
                       std::shared_ptr<FlowControl>) override {}
  void open_page(const std::string&) override {}
  void start_image_search(Sender<LocalImageList>) override {}
  void start_image_choice(Sender<LocalImageList>) override {}
  void start_file_hash(Sender<FileDigest>, std::string) override {}
  void start_backup_list(Sender<BackupList> sent) override { lists.push_back(std::move(sent)); }
  void start_restore(Sender<JobEvent> sent, RestoreRun run, std::shared_ptr<FlowControl>) override {
    restores.push_back(std::move(run));
    events.push_back(std::move(sent));
  }
  void dismiss_backup(std::string folder) override { dismissed.push_back(std::move(folder)); }
};

// A whole backup of this computer that nobody has answered yet, unless the arguments say
// otherwise.
FoundBackup backup(std::string folder, std::string created_at, bool this_computer = true,
                   std::string settled = "") {
  FoundBackup found;
  found.folder = std::move(folder);
  found.volume = "E:";
  found.created_at = std::move(created_at);
  found.computer = this_computer ? "PC-01" : "OTHER-PC";
  found.user = "李";
  // The files add up to 3 + 2 + 2 + 9 = 16 and the bytes to 12,400,000,012, the totals set below.
  // The card's line shows these bytes as 12.4 GB, so a change to an item has to be carried into
  // the totals and that text.
  found.items = {{"desktop", 3, 2'000'000'000},
                 {"documents", 2, 10'000'000'000},
                 {"browser-bookmarks", 2, 400'000'000},
                 {"drivers", 9, 12}};
  found.files = 16;
  found.bytes = 12'400'000'012;
  found.complete = true;
  found.this_computer = this_computer;
  found.settled = std::move(settled);
  return found;
}

// Brings an app to the point where its first list of backups has arrived. The app is given a
// pointer to workers, so the caller's object has to outlive the app returned.
DeskApp started(RecordingWorkers& workers, std::vector<FoundBackup> backups) {
  auto catalog = parse_catalog(builtin_catalog_text());
  DeskApp app = make_desk_app(*catalog, "");
  app.workers = &workers;
  // Counted first because one RecordingWorkers may serve several apps in turn, as in the card's
  // test below.
  std::size_t before = workers.lists.size();
  app.start();
  EXPECT_EQ(workers.lists.size(), before + 1) << "the backups are listed at start";
  workers.lists.back().send(BackupList{std::move(backups), std::nullopt});
  app.start_frame(0.016f);
  return app;
}

TEST(DeskRestore, TheCardOffersTheNewestBackupOfThisComputerNotYetSettled) {
  FoundBackup broken = backup("E:\\TarvikBackup\\c", "2026-12-22T00:00:00Z");
  broken.complete = false;
  struct Case {
    const char* why;
    std::vector<FoundBackup> backups;
    // An index into backups, or none when the card has nothing to offer. In the second case the
    // broken backup at 0 has the latest date but is passed over for not being complete, so 1 is
    // expected.
    std::optional<std::size_t> offered;
  } cases[] = {
      {"none found", {}, std::nullopt},
      {"the newest whole one",
       {broken, backup("a", "2026-12-20T10:15:00Z"), backup("b", "2026-11-01T00:00:00Z")},
       1},
      {"one restored is offered no more",
       {backup("a", "2026-12-20T10:15:00Z", true, "restored")},
       std::nullopt},
      {"nor one dismissed", {backup("a", "2026-12-20T10:15:00Z", true, "dismissed")}, std::nullopt},
      {"another computer's only on the screen",
       {backup("a", "2026-12-20T10:15:00Z", false)},
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(offered_backup(c.backups), c.offered) << c.why;
  EXPECT_EQ(found_backup_line(backup("a", "2026-12-20T10:15:00Z")),
            "发现 2026-12-20 重装前的备份（桌面、文档、收藏夹、驱动，12.4 GB）");
}

// A fixed eight hours ahead of UTC, so the expected days hold whatever time zone the tests run in.
// The shift is added first, and gmtime_r then breaks the moment down without a conversion of its
// own.
std::tm in_shanghai(std::time_t when) {
  when += 8 * 3600;
  std::tm broken{};
  gmtime_r(&when, &broken);
  return broken;
}

// The day the user made it, where the user is: the agent records the moment in UTC.
TEST(DeskRestore, ABackupsDayIsTheLocalOne) {
  // 23:30 UTC plus eight hours is 07:30 on the 21st, while 10:15 gives 18:15 on the same day.
  // 01:00 at -03:00 is 04:00 UTC, which is noon in Shanghai. Text that is no time still gives
  // something to show: the day it begins with, or a question mark when it is empty.
  struct Case {
    const char* why;
    const char* created_at;
    const char* day;
  } cases[] = {
      {"late at night in UTC is the next morning in Shanghai", "2026-12-20T23:30:00+00:00",
       "2026-12-21"},
      {"the same day", "2026-12-20T10:15:00Z", "2026-12-20"},
      {"a time written with its own offset", "2026-12-21T01:00:00-03:00", "2026-12-21"},
      {"no time at all", "", "?"},
      {"a time that does not parse shows what it starts with", "2026-12-20 somehow", "2026-12-20"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(backup_date(backup("a", c.created_at), in_shanghai), c.day) << c.why;
}

TEST(DeskRestore, TheCardLeadsToTheScreenOrAwayForGood) {
  RecordingWorkers workers;
  // With the older backup listed first, the check below can tell the order of the list from the
  // order of the dates: sorting by date would offer the other one.
  DeskApp app = started(workers, {backup("old", "2026-01-01T00:00:00Z"),
                                  backup("E:\\TarvikBackup\\20261220", "2026-12-20T10:15:00Z")});
  ASSERT_NE(app.card_backup(), nullptr);
  EXPECT_EQ(app.card_backup()->folder, "old") << "the list's order is the agent's, newest first";
  app.dismiss_card();
  EXPECT_EQ(workers.dismissed, std::vector<std::string>{"old"});
  // The second backup is whole and unsettled too, yet it does not move up into the card: one
  // answer closes the card for this app.
  EXPECT_EQ(app.card_backup(), nullptr);

  DeskApp other = started(workers, {backup("E:\\TarvikBackup\\20261220", "2026-12-20T10:15:00Z")});
  other.restore_from_card();
  EXPECT_EQ(other.screen, Screen::Restore);
  EXPECT_EQ(other.card_backup(), nullptr) << "answered";
  // Going in from the card also chooses its backup on the screen.
  ASSERT_NE(other.restore_backup(), nullptr);
  EXPECT_EQ(other.restore_backup()->folder, "E:\\TarvikBackup\\20261220");
}

// The run follows the boxes of the items the backup holds; the question comes first; another
// computer's backup is passed on as such; a result is kept and the list asked again.
TEST(DeskRestore, TheScreenStartsTheRunItsChoicesSay) {
  RecordingWorkers workers;
  DeskApp app = started(workers, {backup("mine", "2026-12-20T10:15:00Z"),
                                  backup("theirs", "2026-12-01T00:00:00Z", false)});
  app.show_screen(Screen::Restore);  // asks again: a stick plugged in since, say
  // back() is now the sender of the request made by show_screen; the one made at start was
  // answered in started().
  workers.lists.back().send(BackupList{
      {backup("mine", "2026-12-20T10:15:00Z"), backup("theirs", "2026-12-01T00:00:00Z", false)},
      std::nullopt});
  app.start_frame(0.016f);
  // The index counts the screen's boxes, not the items of the backup: 2 is downloads here, while
  // the backup's own item 2 is browser-bookmarks.
  app.toggle_restore_item(1);  // documents off
  app.toggle_restore_item(2);  // downloads, which it does not hold: no matter
  ASSERT_TRUE(app.restore_run());
  // What the backup calls browser-bookmarks goes by the name favorites in a run.
  EXPECT_EQ(app.restore_run()->items,
            (std::vector<std::string>{"desktop", "favorites", "drivers"}));
  EXPECT_FALSE(app.restore_run()->other_computer);
  app.confirm_restore();
  EXPECT_TRUE(workers.restores.empty()) << "not without the question";
  // Choosing another backup leaves the boxes as they were, so documents is missing from the run
  // below as well.
  app.choose_backup(1);
  app.ask_restore();
  EXPECT_TRUE(app.restore_asked);
  app.confirm_restore();
  ASSERT_EQ(workers.restores.size(), 1u);
  EXPECT_EQ(workers.restores[0], (RestoreRun{"theirs", {"desktop", "favorites", "drivers"}, true}));
  // The items travel as one argument joined by commas, in the order the run holds them.
  EXPECT_EQ(restore_arguments(workers.restores[0]),
            (std::vector<std::string>{"restore", "--from", "theirs", "--items",
                                      "desktop,favorites,drivers", "--other-computer"}));
  EXPECT_EQ(app.run_state, RunState::Running);
  app.ask_restore();
  EXPECT_FALSE(app.restore_asked) << "one run at a time";

  RestoreReport report;
  report.restored = 3;
  report.bytes = 2'000'000'000;
  // Taken before the result is sent, because the app asks for the list again while it takes the
  // result in.
  std::size_t lists = workers.lists.size();
  workers.events.back().send(DoneEvent{"恢复完成", report});
  app.start_frame(0.016f);
  EXPECT_EQ(app.run_state, RunState::Done);
  ASSERT_TRUE(app.restore_result);
  EXPECT_EQ(app.restore_result->restored, 3u);
  EXPECT_EQ(workers.lists.size(), lists + 1) << "the list asked again: the one restored is settled";
  // The log entry is the text of the DoneEvent followed by the lines of the report; 2,000,000,000
  // bytes read as 2.0 GB.
  EXPECT_TRUE(app.run_log.back().starts_with("恢复完成\n放回 3 个文件（2.0 GB）"))
      << app.run_log.back();
}

TEST(DeskRestore, TheResultSaysWhatBecameOfEverything) {
  RestoreReport report;
  report.restored = 2;
  report.already = 1;
  // Megabytes are shown without decimals, so 1.5 MB reads as 2 MB in the first line.
  report.bytes = 1'500'000;
  report.beside = {{"documents/报告.docx", "报告 (恢复).docx"}};
  report.refused = {{"desktop/a.txt", "its bytes are not what the manifest says"}};
  // One profile for each outcome tested: put back with the old file renamed, held up by a running
  // browser, and left in left_folder because the profile does not exist here yet.
  report.bookmarks = {{"chrome-Default", BookmarksResult::Restored, "Bookmarks.tarvik-old", ""},
                      {"edge-Default", BookmarksResult::BrowserRunning, "", "edge is running"},
                      {"firefox-x", BookmarksResult::LeftOnDesktop, "", ""}};
  report.left_folder = "C:\\Users\\李\\Desktop\\重装前的浏览器书签";
  // One added, one already there and one failed make the three counts of the summary line. A
  // single AddedRestartNeeded is enough for the line to end with the restart notice, and the
  // failed driver gets a line of its own with its message.
  report.drivers = {
      {"drivers/oem1/oem1.inf", DriverResult::AddedRestartNeeded, 3010, ""},
      {"drivers/oem2/oem2.inf", DriverResult::AlreadyPresent, 259, ""},
      {"drivers/oem3/oem3.inf", DriverResult::Failed, 5, "pnputil failed with exit code 5"}};
  // The whole list is compared, so the order counts as well: files, then bookmarks, then drivers.
  EXPECT_EQ(restore_result_lines(report),
            (std::vector<std::string>{
                "放回 2 个文件（2 MB）",
                "已有相同的文件 1 个",
                "原位置已有不同的文件，恢复的放在旁边 1 个：",
                "· documents/报告.docx → 报告 (恢复).docx",
                "没能恢复 1 个：",
                "· desktop/a.txt：its bytes are not what the manifest says",
                "书签已放回 chrome-Default，原来的改名为 Bookmarks.tarvik-old",
                "浏览器正在运行，书签没有放回：请关掉它再恢复一次 edge-Default",
                "这台电脑还没有这个浏览器配置，书签放在了 "
                "C:\\Users\\李\\Desktop\\重装前的浏览器书签：firefox-x",
                "驱动：添加 1 个，已有 1 个，失败 1 个，重启后生效",
                "驱动没有添加 drivers/oem3/oem3.inf：pnputil failed with exit code 5",
            }));
}

}  // namespace
