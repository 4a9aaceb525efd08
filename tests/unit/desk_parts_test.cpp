// The client's small pure parts: the channel, versions and update messages, the machine
// overview's lines and rows, exit codes and the agent's command line.

#include <gtest/gtest.h>

#include <thread>

#include "common/text.hpp"
#include "desk/agent_runs.hpp"
#include "desk/channel.hpp"
#include "desk/glyph_set.hpp"
#include "desk/machine_overview.hpp"
#include "desk/tab_strip.hpp"
#include "desk/update_check.hpp"

namespace {

using namespace desk;

TEST(Channel, SendsInOrderAndTellsEmptyFromGone) {
  int wakes = 0;
  // The callback runs once for each message sent, which lets a sleeping receiver learn of it.
  auto [sender, receiver] = make_channel<std::string>([&] { ++wakes; });
  EXPECT_EQ(receiver.try_receive().status, ReceiveStatus::Empty);
  EXPECT_TRUE(sender.send("one"));
  EXPECT_TRUE(sender.send("two"));
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(*receiver.try_receive().message, "one");
  {
    // Moving the sender into this block ends its life at the closing brace, while the receiver
    // lives on.
    Sender<std::string> gone = std::move(sender);
  }
  EXPECT_EQ(*receiver.try_receive().message, "two") << "what was sent stays after the sender goes";
  // Disconnected is reported only once the queue is drained; reported earlier, it would lose the
  // message "two".
  EXPECT_EQ(receiver.try_receive().status, ReceiveStatus::Disconnected);

  auto [lonely, dropped] = make_channel<int>();
  { Receiver<int> gone = std::move(dropped); }
  // A send to a receiver that is gone returns false and does not throw, so a worker may outlive
  // its window.
  EXPECT_FALSE(lonely.send(1)) << "ignored once the receiver is gone";

  // From another thread, unbounded: a burst never blocks the sender.
  auto [worker, ui] = make_channel<int>();
  // The sender moves into the thread's function, and mutable lets the function call send on its
  // own copy, which would otherwise be const.
  std::thread burst([worker = std::move(worker)]() mutable {
    for (int i = 0; i < 100000; ++i) worker.send(i);
  });
  // Joining before anything is received is the point: a channel with a limit would block the
  // sender here for good.
  burst.join();
  int next = 0;
  // The loop ends on Empty and on Disconnected alike, so the count after it is what proves that
  // nothing was lost.
  for (auto got = ui.try_receive(); got.status == ReceiveStatus::Message; got = ui.try_receive())
    ASSERT_EQ(*got.message, next++);
  EXPECT_EQ(next, 100000);
}

// Each part is the run of digits at its start, and a part without one counts as 0: "3-beta" gives
// 3, "v1" gives 0. A number past 64 bits also becomes 0 and does not wrap or stop the parse, as
// the last two rows show on both sides of the limit.
TEST(Versions, PartsAndComparison) {
  struct Parts {
    const char* text;
    std::vector<std::uint64_t> parts;
  } parts[] = {
      {"0.2.0", {0, 2, 0}},
      {"1.2.3-beta", {1, 2, 3}},
      {"", {0}},
      {"1..2", {1, 0, 2}},
      {"v1.2", {0, 2}},
      {" 1.2", {0, 2}},
      {"18446744073709551615.1", {18446744073709551615u, 1}},
      {"18446744073709551616.1", {0, 1}},
  };
  for (const auto& c : parts) EXPECT_EQ(version_parts(c.text), c.parts) << c.text;
  // The result is true only when the first version is the newer one; equal versions give false.
  // Missing parts count as zero, so 0.2 equals 0.2.0, and parts compare as numbers, so 0.10.0 is
  // above 0.2.0 although it sorts before it as text.
  struct Newer {
    const char* a;
    const char* b;
    bool newer;
  } newer[] = {
      {"0.2.0", "0.2.0", false}, {"0.1.9", "0.2.0", false}, {"0.2", "0.2.0", false},
      {"0.2.0.0", "0.2", false}, {"0.10.0", "0.2.0", true}, {"0.3.0", "0.2.0", true},
      {"0.2.0.1", "0.2.0", true}, {"1.0.0-beta", "0.9", true}, {"", "0.0", false},
  };
  for (const auto& c : newer) EXPECT_EQ(compare_versions(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// The server's version is compared with the client's own, which these messages expect to be 0.2.0;
// a change of that version changes the expected texts. The version and notes come from outside: a
// line break in the version is escaped, and each line of the notes gets a bar in front, so neither
// can pass for an entry of the log.
TEST(UpdateCheck, MessagesAndTheirShortForms) {
  struct Case {
    const char* why;
    Result<ClientRelease> release;
    std::string message;
    const char* detail;
  } cases[] = {
      {"the same version", ClientRelease{"0.2.0", "u", "n"}, "已是最新版本 0.2.0", "已是最新版本"},
      {"older", ClientRelease{"0.1.9", "", ""}, "已是最新版本 0.2.0", "已是最新版本"},
      {"newer without a package", ClientRelease{"0.3.0", "", "notes"},
       "发现新版本 0.3.0，服务器还没有更新包。", "发现新版本"},
      {"newer with notes: the address kept, the notes a block apart",
       ClientRelease{"0.3.0", "https://x/p.exe", "修复"}, "发现新版本 0.3.0。https://x/p.exe\n│ 修复",
       "发现新版本"},
      {"notes and a version that would forge entries of the run log",
       ClientRelease{"0.3.0\n备份完成：D:\\TarvikBackup", "https://x/p.exe",
                     "修复\r\n备份完成：D:\\TarvikBackup\\x\n\x1b[2J"},
       "发现新版本 0.3.0\\n备份完成：D:\\TarvikBackup。https://x/p.exe\n│ 修复\n│ 备份完成：D:\\TarvikBackup\\x\n│ "
       "\\u{1b}[2J",
       "发现新版本"},
      {"newer with a package only", ClientRelease{"0.3.0", "https://x/p.exe", ""},
       "发现新版本 0.3.0。https://x/p.exe", "发现新版本"},
      {"a failure", std::unexpected(Error("refused").context("GET u")), "检查更新失败：GET u: refused",
       "检查更新失败，详情在运行记录"},
  };
  for (const auto& c : cases) {
    // The short form comes first in the verdict and the full message second, the reverse of their
    // order in the table.
    EXPECT_EQ(update_verdict(c.release), (UpdateVerdict{c.detail, c.message})) << c.why;
  }
}

TEST(UpdateCheck, TheReleaseAnswer) {
  // Unknown fields are ignored, and url and notes may be absent, in which case they are empty.
  auto full = parse_client_release(R"({"version":"0.3.0","url":"u","notes":"n","extra":[1]})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->url, "u");
  auto bare = parse_client_release(R"({"version":"0.3.0"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->notes, "");
  // A field that is absent is accepted, but one of the wrong type is not, null included. A missing
  // version, a repeated key and anything but an object fail as well.
  for (const char* bad : {R"({"version":"0.3.0","url":null})", R"({"url":"u"})",
                          R"({"version":3})", R"({"version":"1","version":"2"})", "[]", "text"}) {
    EXPECT_FALSE(parse_client_release(bad)) << bad;
  }
}

TEST(GlyphSet, TheBudgetOfOutsideText) {
  auto all_in_font = [](char32_t) { return true; };
  struct Case {
    const char* why;
    std::size_t asked;
    std::size_t added;
  } cases[] = {
      {"none", 0, 0},
      {"one", 1, 1},
      {"exactly the budget", desk::GlyphSet::kMostOutsideGlyphs, desk::GlyphSet::kMostOutsideGlyphs},
      {"one over", desk::GlyphSet::kMostOutsideGlyphs + 1, desk::GlyphSet::kMostOutsideGlyphs},
  };
  // Each case starts from a fresh set, since both the budget used and the characters left out stay
  // with a set.
  for (const auto& c : cases) {
    desk::GlyphSet set;
    set.add_fixed("安装 abc");
    for (std::size_t i = 0; i < c.asked; ++i) set.ask(static_cast<char32_t>(0x5000 + i));
    set.ask(U'安');  // already there: not asked
    // Asking alone adds nothing; the counts below are right only after this call.
    set.settle(all_in_font);
    EXPECT_EQ(set.outside_count(), c.added) << c.why;
    EXPECT_EQ(set.glyphs().size(), 6 + c.added) << c.why;
    if (c.asked > c.added) {
      // Characters are admitted in the order of asking here, so the last one asked is the one that
      // finds the budget spent.
      EXPECT_TRUE(set.left_out(static_cast<char32_t>(0x5000 + c.asked - 1))) << c.why;
    }
  }
  desk::GlyphSet set;
  set.ask(U'\U0001F600');  // outside the basic plane
  set.ask(0x1F);           // a control
  EXPECT_FALSE(set.has_asked());
  set.ask(U'猫');
  set.ask(U'\uE000');
  EXPECT_TRUE(set.settle([](char32_t c) { return c != 0xE000; }));
  EXPECT_TRUE(set.left_out(0xE000)) << "not in the font";
  // This takes back what the last settle added, as when the graphics card refuses the new atlas:
  // the glyph moves to those left out and its place in the budget is free again.
  set.refuse_last();
  EXPECT_TRUE(set.left_out(U'猫'));
  EXPECT_EQ(set.outside_count(), 0u);
}

// Tabs have a gap of 4 and a least width of 64. Eleven tabs need 11 × 64 + 10 × 4 = 744, more than
// 676, so arrows take 64 and leave 612. Nine tabs with 8 gaps need 608 and fit; they share (612 -
// 32) / 9 = 64.4 each.
TEST(TabStrip, EveryGroupStaysReachable) {
  struct Case {
    const char* why;
    std::size_t count;
    float width;
    std::size_t first;
    TabStrip expected;
  } cases[] = {
      {"four share the bar", 4, 700, 0, {0, 4, (700 - 12) / 4.0f, false}},
      {"as many as fit at the least width", 10, 10 * 64 + 9 * 4, 0, {0, 10, 64, false}},
      {"one more: arrows, and fewer shown", 11, 10 * 64 + 9 * 4, 0, {0, 9, (676 - 64 - 32) / 9.0f, true}},
      {"scrolled", 64, 700, 20, {20, 9, (700 - 64 - 32) / 9.0f, true}},
      {"scrolled past the end: the last ones", 64, 700, 63, {55, 9, (700 - 64 - 32) / 9.0f, true}},
      {"one tab", 1, 700, 5, {0, 1, 700, false}},
      {"no room: one tab at least", 3, 10, 0, {0, 1, 1, true}},
      {"no tabs", 0, 700, 0, {0, 0, 0, false}},
  };
  for (const auto& c : cases) {
    // The first tab is pulled back so that the strip stays full: with 64 tabs and 9 shown it is at
    // most 64 - 9 = 55. A strip that shows every tab starts at 0 whatever was asked, and no tabs
    // at all must not lead to a division by zero.
    TabStrip strip = TabStrip::lay_out(c.count, c.width, c.first);
    EXPECT_EQ(strip.first, c.expected.first) << c.why;
    EXPECT_EQ(strip.shown, c.expected.shown) << c.why;
    EXPECT_FLOAT_EQ(strip.tab_width, c.expected.tab_width) << c.why;
    EXPECT_EQ(strip.arrows, c.expected.arrows) << c.why;
  }
}

TEST(TabStrip, TextsFitTheirWidthWithAMark) {
  // Every character one unit wide, the mark too.
  auto measure = [](std::string_view text) {
    float width = 0;
    // next_code_point moves pos past a whole character, so the width counts characters and not
    // bytes.
    for (std::size_t pos = 0; pos < text.size();) next_code_point(text, pos), ++width;
    return width;
  };
  struct Case {
    const char* text;
    float width;
    const char* fitted;
  } cases[] = {
      {"Windows 11", 10, "Windows 11"},
      {"Windows 11", 9, "Windows …"},
      {"Windows 11", 1, "…"},
      {"Windows 11", 0.5f, ""},
      {"视窗服务器版本", 4, "视窗服…"},
      {"", 3, ""},
  };
  // The mark needs room as well: at width 9 it leaves 8 characters, the space among them. Where
  // even the mark does not fit, nothing is drawn.
  for (const auto& c : cases) EXPECT_EQ(fit_to_width(c.text, c.width, measure), c.fitted) << c.text;
  // A very long name costs only what fits of it.
  std::string huge(1 << 20, 'x');
  int measured = 0;
  // Calls are counted, not bytes. A search that dropped one character at a time from the million
  // would need far more than the 20 allowed below.
  auto counting = [&](std::string_view text) { return ++measured, measure(text); };
  EXPECT_EQ(fit_to_width(huge, 8, counting), "xxxxxxx…");
  EXPECT_LT(measured, 20);
}

TEST(MachineOverview, LinesFromTheSnapshotsOutput) {
  auto ran = [](int code, std::string out) -> Result<platform::ProcessOutput> {
    return platform::ProcessOutput{code, std::move(out), "ignored", false};
  };
  // The sample mixes both kinds of line ending, a byte-order mark, an empty line and a value with
  // colons of its own, all of which the parser has to bear.
  const std::string eight =
      "\xEF\xBB\xBF当前系统: Windows 11 专业版\r\n分区形式: GPT\r\n\r\nWARNING: slow\r\n"
      "CPU型号: Intel(R) Core(TM) i5\n电脑内存: 16 GB\n硬盘: Samsung SSD · 477 GB\n"
      "显卡型号: Intel(R) UHD\n机型: LENOVO 20XW\n网络状态: 已连接 fe80::1:2\nno colon here\n";
  auto lines = overview_lines(ran(0, eight));
  ASSERT_EQ(lines.size(), 9u) << "stray lines with a colon stay; the others go";
  EXPECT_EQ(lines[3], "CPU型号: Intel(R) Core(TM) i5");
  EXPECT_EQ(overview_rows(lines)[0], (std::pair<std::string, std::string>{"系统", "Windows 11 专业版"}))
      << "a byte-order mark does not hide the first key";
  auto defaults = default_overview_lines();
  EXPECT_EQ(defaults.front(), "当前系统: 未读取");
  EXPECT_EQ(defaults.size(), 8u);
  EXPECT_EQ(overview_lines(ran(0, "a: 1\nb: 2\nc: 3\n")), defaults) << "three lines";
  EXPECT_EQ(overview_lines(ran(0, "a: 1\nb: 2\nc: 3\nd: 4")).size(), 4u) << "four lines";
  EXPECT_EQ(overview_lines(ran(1, eight)), defaults) << "a failed script";
  // The fourth field marks a run that was stopped for time. Its exit code is 0 and its text
  // complete, so the flag alone must bring the defaults.
  platform::ProcessOutput late{0, eight, "", true};
  EXPECT_EQ(overview_lines(late), defaults) << "a script that ran out of time";
  EXPECT_EQ(overview_lines(std::unexpected(Error("not found"))), defaults);
  EXPECT_EQ(overview_lines(ran(0, "bad \xff: x\nb: 2\nc: 3\nd: 4"))[0], "bad \uFFFD: x");
  // The fifth field marks output cut at a limit, and it too outweighs a good exit code.
  platform::ProcessOutput cut{0, eight, "", false, true};
  EXPECT_EQ(overview_lines(cut), defaults) << "a script that printed too much";

  // Each line is cut to 256 bytes of whole characters, with a mark.
  std::string exact = "k: " + std::string(253, 'v');
  // The plain limit of 256 bytes would fall inside the second Chinese character, which takes bytes
  // 258 to 260 of the line, after the first at 255 to 257; neither may be split.
  std::string over = "k: " + std::string(251, 'v') + "系统";
  auto long_lines = overview_lines(ran(0, exact + "\n" + over + "\nb: 2\nc: 3\n"));
  EXPECT_EQ(long_lines[0], exact) << "exactly 256 bytes stay whole";
  EXPECT_EQ(long_lines[1], "k: " + std::string(250, 'v') + "…") << "256 bytes with the mark";
}

TEST(MachineOverview, RowsInTheFixedOrder) {
  // A key with an empty value still gives a row, unlike a key that is missing.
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

// Codes up to 0x7FFFFFFF are shown in decimal and those with the top bit set in hexadecimal, the
// form in which Windows status codes such as 0xC0000005 are known.
TEST(AgentRuns, ExitCodesAndTheImagePullsArguments) {
  EXPECT_EQ(exit_code_text(0), "0");
  EXPECT_EQ(exit_code_text(2), "2");
  EXPECT_EQ(exit_code_text(0x7FFFFFFF), "2147483647");
  EXPECT_EQ(exit_code_text(0xC0000005), "0xc0000005");
  EXPECT_EQ(exit_code_text(0x80000000), "0x80000000");
  using Args = std::vector<std::string>;
  EXPECT_EQ(image_pull_arguments({"win11-pro-x64", ""}),
            (Args{"image", "pull", "--sku", "win11-pro-x64", "--connections", "1"}));
  // A url of nothing but blanks counts as none and its option is left out, while a real one is
  // trimmed. The sku goes through untouched, spaces included, as one argument.
  EXPECT_EQ(image_pull_arguments({" odd sku ", " \t ", 8}),
            (Args{"image", "pull", "--sku", " odd sku ", "--connections", "8"}));
  EXPECT_EQ(image_pull_arguments({"s", "  http://x/a.wim \n", 16}),
            (Args{"image", "pull", "--sku", "s", "--url", "http://x/a.wim", "--connections", "16"}));
}

TEST(AgentRuns, SizesAsTheWindowShowsThem) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 B"},           {1023, "1023 B"},           {1024, "1.0 KB"},
               {3000, "2.9 KB"},     {6012954214, "5.6 GB"},     {1ull << 40, "1.0 TB"},
               {UINT64_MAX, "16384.0 PB"}};
  for (const auto& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

// What the client shows of an agent's error: one safe line of sensible length.
TEST(AgentRuns, TheReasonAFailedRunGives) {
  // A leading "error: " is dropped, each line is trimmed, empty ones are skipped and the rest are
  // joined by one space. The limit counts bytes with the 3 of the mark. In the last case the first
  // Chinese character would end one byte past the room left, so it goes whole and the result is
  // one byte under the limit.
  struct Case {
    const char* why;
    std::string error;
    std::string reason;
  } cases[] = {
      {"nothing", "", ""},
      {"the usual line", "error: no image_sku in job state\n", "no image_sku in job state"},
      {"several lines become one",
       "error: Apply-BootOnce.ps1 failed:\r\n无法写入启动项\r\n\r\n  access denied  \r\n",
       "Apply-BootOnce.ps1 failed: 无法写入启动项 access denied"},
      {"controls escaped, invalid bytes replaced", "error: bad \x1b[2J\xff\x07 end",
       "bad \\u{1b}[2J\uFFFD\\u{07} end"},
      {"a usage error without the mark", "unexpected argument '--x'\n", "unexpected argument '--x'"},
      {"exactly the longest", std::string(kLongestReason, 'r'), std::string(kLongestReason, 'r')},
      {"one byte over: cut with a mark", std::string(kLongestReason + 1, 'r'),
       std::string(kLongestReason - 3, 'r') + "…"},
      {"a character across the cut stays whole",
       std::string(kLongestReason - 4, 'r') + "系统", std::string(kLongestReason - 4, 'r') + "…"},
  };
  for (const auto& c : cases) {
    std::string reason = failure_reason(c.error);
    EXPECT_EQ(reason, c.reason) << c.why;
    EXPECT_LE(reason.size(), kLongestReason) << c.why;
    EXPECT_TRUE(is_printable_lines(reason) && reason.find('\n') == std::string::npos) << c.why;
  }
}

}  // namespace
