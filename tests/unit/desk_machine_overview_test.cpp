/*
 * Checks how a script's output becomes the machine overview: first a list of checked lines, then
 * labelled rows picked from them. Any run that failed, timed out, was cut short or gave too few
 * lines is replaced as a whole by the default lines, so the rows have something to show.
 */
#include <gtest/gtest.h>

#include "desk/machine_overview.hpp"

namespace {

using namespace desk;

TEST(MachineOverview, LinesFromTheSnapshotsOutput) {
  auto ran = [](int code, std::string out) -> Result<platform::ProcessOutput> {
    return platform::ProcessOutput{code, std::move(out), "ignored", false};
  };
  const std::string eight =
      "\xEF\xBB\xBF当前系统: Windows 11 专业版\r\n分区形式: GPT\r\n\r\nWARNING: slow\r\n"
      "CPU型号: Intel(R) Core(TM) i5\n电脑内存: 16 GB\n硬盘: Samsung SSD · 477 GB\n"
      "显卡型号: Intel(R) UHD\n机型: LENOVO 20XW\n网络状态: 已连接 fe80::1:2\nno colon here\n";
  auto lines = overview_lines(ran(0, eight));
  // Seven lines of the overview, the second of them the partition form, would miss the warning: it
  // has a colon and so counts, while the empty line and the last one do not.
  ASSERT_EQ(lines.size(), 9u) << "stray lines with a colon stay; the others go";
  EXPECT_EQ(lines[3], "CPU型号: Intel(R) Core(TM) i5");
  EXPECT_EQ(overview_rows(lines)[0],
            (std::pair<std::string, std::string>{"系统", "Windows 11 专业版"}))
      << "a byte-order mark does not hide the first key";
  auto defaults = default_overview_lines();
  EXPECT_EQ(defaults.front(), "当前系统: 未读取");
  EXPECT_EQ(defaults.size(), 8u);
  // Four lines are the least that is accepted, whatever their keys.
  EXPECT_EQ(overview_lines(ran(0, "a: 1\nb: 2\nc: 3\n")), defaults) << "three lines";
  EXPECT_EQ(overview_lines(ran(0, "a: 1\nb: 2\nc: 3\nd: 4")).size(), 4u) << "four lines";
  EXPECT_EQ(overview_lines(ran(1, eight)), defaults) << "a failed script";
  platform::ProcessOutput late{0, eight, "", true};
  EXPECT_EQ(overview_lines(late), defaults) << "a script that ran out of time";
  EXPECT_EQ(overview_lines(std::unexpected(Error("not found"))), defaults);
  EXPECT_EQ(overview_lines(ran(0, "bad \xff: x\nb: 2\nc: 3\nd: 4"))[0], "bad \uFFFD: x");
  platform::ProcessOutput cut{0, eight, "", false, true};
  EXPECT_EQ(overview_lines(cut), defaults) << "a script that printed too much";

  // Each line is cut to 256 bytes of whole characters, with a mark.
  std::string exact = "k: " + std::string(253, 'v');
  // This is 3 + 251 + 6 = 260 bytes. The mark takes 3 of the 256, which leaves 253: the key's 3
  // and 250 of the v's.
  std::string over = "k: " + std::string(251, 'v') + "系统";
  auto long_lines = overview_lines(ran(0, exact + "\n" + over + "\nb: 2\nc: 3\n"));
  EXPECT_EQ(long_lines[0], exact) << "exactly 256 bytes stay whole";
  EXPECT_EQ(long_lines[1], "k: " + std::string(250, 'v') + "…") << "256 bytes with the mark";
}

TEST(MachineOverview, RowsInTheFixedOrder) {
  // The rows follow a fixed order, not the input's. The full-width colon splits too, spaces around
  // the key are dropped, the first of two equal keys wins and an unknown key gives no row. Only
  // the first colon splits, so the address keeps its own.
  auto rows = overview_rows({"网络状态: 已连接 fe80::1:2", "当前系统：Windows 10", "Stray: x",
                             "电脑内存:", "当前系统: second", "机型 : 联想"});
  std::vector<std::pair<std::string, std::string>> expected{
      {"系统", "Windows 10"}, {"内存", ""}, {"机型", "联想"}, {"网络", "已连接 fe80::1:2"}};
  EXPECT_EQ(rows, expected);
  auto all = overview_rows(default_overview_lines());
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[2], (std::pair<std::string, std::string>{"处理器", "未读取"}));
  EXPECT_TRUE(overview_rows({}).empty());
}

}  // namespace
