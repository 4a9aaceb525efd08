// What the agent reports and the client reads: each report read back as written, and read
// leniently where another build's agent wrote less.

#include <gtest/gtest.h>

#include "agent/client_contract.hpp"

namespace {

// Each report is written by its own function, put under the key its reader looks for, and compared
// whole with the original. A field that only one side knows, or that the two sides name
// differently, therefore shows up here as a difference.
TEST(ClientContract, EachReportReadsBackAsWritten) {
  // One disk is offered and one is held back with its reason, so both lists must survive, each in
  // its place. Both sizes are beyond 32 bits.
  const UsbDisksReport disks{{{"/dev/sdb", "SanDisk Ultra 29.8 GB", "SanDisk", "Ultra",
                               32'015'679'488, "4C53", "usb", true, ""}},
                             {{"/dev/sda", "Samsung 500 GB", "ATA", "Samsung", 500'107'862'016,
                               "S1", "ata", false, "the running system is on it"}}};
  EXPECT_EQ(usb_disks_report_from(Json{{"usb_disks", usb_disks_report_json(disks)}}), disks);
  // The numbers all differ, so two fields swapped between writer and reader cannot cancel out.
  const UsbReport usb{"/dev/sdb", "SanDisk Ultra 29.8 GB", 8, 5 << 20, 64 << 20, 1200, 900, 2,
                      true};
  EXPECT_EQ(usb_report_from(Json{{"usb", usb_report_json(usb)}}), usb);
  // This report and the next are opposites: a place and a source without problems, then two
  // problems without a place or a source. Each failure has to keep its kind along with its text.
  const CheckReport placed{BackupPlace{"D:\\", 64 << 20, 1 << 30}, std::nullopt, "download",
                           std::nullopt};
  EXPECT_EQ(check_report_from(Json{{"check", check_report_json(placed)}}), placed);
  const CheckReport refused{std::nullopt,
                            ReportedFailure{"no volume has room", ErrorKind::NoBackupDestination},
                            std::nullopt, ReportedFailure{"no PE bundle", ErrorKind::NoPeSource}};
  EXPECT_EQ(check_report_from(Json{{"check", check_report_json(refused)}}), refused);
  // A full backup and a nearly empty one whose manifest is damaged. The totals of the first agree
  // with its items: 3 + 1 files make 4, and 4096 + 12 bytes make 4108.
  const std::vector<FoundBackup> found = {
      {"E:\\TarvikBackup\\20261220T101500Z",
       "E:",
       "2026-12-20T10:15:00Z",
       "PC-01",
       "李",
       {{"desktop", 3, 4096}, {"drivers", 1, 12}},
       4,
       4108,
       1,
       true,
       "",
       true,
       "restored"},
      {"E:\\TarvikBackup\\x", "E:", "", "", "", {}, 0, 0, 0, false, "its manifest is damaged"}};
  // The driver results cover a code that is present and one that is not, and the names mix Chinese
  // with ASCII to check that text passes unchanged.
  const RestoreReport restore{
      2,
      1,
      8192,
      {{"documents/报告.docx", "报告 (恢复).docx"}},
      {{"desktop/a.txt", "its bytes are not what the manifest says"}},
      {{"chrome-Default", BookmarksResult::Restored, "Bookmarks.tarvik-old", ""},
       {"firefox-x.default", BookmarksResult::LeftOnDesktop, "", "no such profile"}},
      {{"drivers/oem1/oem1.inf", DriverResult::AddedRestartNeeded, 3010, ""},
       {"drivers/oem2/oem2.inf", DriverResult::Failed, std::nullopt, "its files changed"}},
      "C:\\Users\\李\\Desktop\\重装前的浏览器书签",
      false};
  EXPECT_EQ(restore_report_from(Json{{"restore", restore_report_json(restore)}}), restore);
  EXPECT_EQ(found_backups_from(Json{{"restore_list", found_backups_json(found)}}), found);
  // One report has a number and the other none: none must not come back as 0.
  const RestartReport scheduled{8, true}, taken_back{std::nullopt, false, false};
  EXPECT_EQ(restart_report_from(Json{{"restart", restart_report_json(scheduled)}}), scheduled);
  EXPECT_EQ(restart_report_from(Json{{"restart", restart_report_json(taken_back)}}), taken_back);
  const ImageReport image{"win11-pro-x64", "C:\\images\\win11-pro-x64.wim", std::string(64, 'a')};
  EXPECT_EQ(image_report_from(Json{{"image", image_report_json(image)}}), image);
  // Progress is the exception: it is read straight from what progress_json gives, without a key
  // around it.
  for (ProgressStep step : {ProgressStep::DownloadingImage, ProgressStep::VerifyingUsb}) {
    StepProgress progress{step, 10, 20, 1.5, false};
    EXPECT_EQ(progress_from(progress_json(progress)), progress);
  }
}

// Separates three outcomes: no report at all, a report with nothing usable in it, and a report
// that keeps its good parts.
TEST(ClientContract, ReportsAreReadLeniently) {
  // In the last row one entry lacks a size, one lacks an id, one is a plain string and one has
  // both, so a single disk remains and the bad entries do not spoil the list.
  struct Case {
    const char* why;
    Json report;
    bool disks_read;
    std::size_t disks_offered;
  } cases[] = {
      {"no list at all", Json::object(), false, 0},
      {"a list that is no object", Json{{"usb_disks", "none"}}, false, 0},
      {"a list without disks", Json{{"usb_disks", Json::object()}}, true, 0},
      {"entries without an id or a size are none",
       Json{{"usb_disks",
             Json{{"disks", Json::array({Json{{"id", "a"}}, Json{{"size", 5u}},
                                         Json{{"id", "b"}, {"size", 5u}}, Json("a disk?")})}}}},
       true, 1},
  };
  for (const Case& c : cases) {
    auto read = usb_disks_report_from(c.report);
    EXPECT_EQ(read.has_value(), c.disks_read) << c.why;
    // The count is looked at only when a report was read, since otherwise there is nothing to
    // dereference.
    if (read) EXPECT_EQ(read->disks.size(), c.disks_offered) << c.why;
  }
  // A field missing or of another type reads as empty, and an unknown kind as unspecified.
  auto usb = usb_report_from(Json{{"usb", Json{{"disk", 7}, {"bios", "yes"}}}});
  ASSERT_TRUE(usb);
  EXPECT_EQ(usb->disk, "");
  // The text "yes" is not converted to true: a value of the wrong type counts as missing.
  EXPECT_FALSE(usb->bios);
  auto check = check_report_from(
      Json{{"check", Json{{"pe", Json{{"error", "gone"}, {"failure", "a kind from later"}}}}}});
  ASSERT_TRUE(check);
  ASSERT_TRUE(check->pe_problem);
  // The problem itself is kept although its kind is unknown, so its text can still be shown.
  EXPECT_EQ(check->pe_problem->kind, ErrorKind::Unspecified);
  EXPECT_FALSE(check->pe_source);
  // Here the report is a number and not an object, so the result is none rather than a report with
  // empty fields.
  EXPECT_FALSE(restart_report_from(Json{{"restart", 8}}));
  // A result from a later build reads as a failure, never as done.
  auto restore = restore_report_from(Json{
      {"restore", Json{{"drivers", Json::array({Json{{"inf", "a.inf"}, {"result", "staged"}}})},
                       {"bookmarks", Json::array({Json{{"result", 3}}, Json("x")})}}}});
  ASSERT_TRUE(restore);
  ASSERT_EQ(restore->drivers.size(), 1u);
  EXPECT_EQ(restore->drivers[0].result, DriverResult::Failed);
  // Two entries went in: the object with an unreadable result stays as a failure, while the bare
  // string "x" is dropped.
  ASSERT_EQ(restore->bookmarks.size(), 1u);
  EXPECT_EQ(restore->bookmarks[0].result, BookmarksResult::Failed);
}

}  // namespace
