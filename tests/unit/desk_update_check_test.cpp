/*
 * Checks the path from a server's release answer to what the client tells the user about updates.
 * read_client_release turns the JSON into a release, update_verdict compares its version with the
 * client's own, 0.2.0 in these cases, and words the outcome in a long and a short form. The
 * version helpers underneath are tested by themselves, and so is check_for_update, which delivers
 * its verdict through a channel.
 */
#include <gtest/gtest.h>

#include "desk/texts.hpp"
#include "desk/update_check.hpp"
#include "support/temp_env.hpp"

namespace {

using namespace desk;

TEST(Versions, PartsAndComparison) {
  // Each piece between dots counts by the digits it starts with, and a piece that starts with none
  // counts as 0, so "v1.2" gives 0 and 2. The largest 64-bit number is still read; one more does
  // not fit and gives 0.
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
  // The answer is true only when a is strictly newer. Parts compare as numbers, so 0.10.0 beats
  // 0.2.0, and a missing part counts as 0, so 0.2 and 0.2.0 are equal.
  struct Newer {
    const char* a;
    const char* b;
    bool newer;
  } newer[] = {
      {"0.2.0", "0.2.0", false},  {"0.1.9", "0.2.0", false},   {"0.2", "0.2.0", false},
      {"0.2.0.0", "0.2", false},  {"0.10.0", "0.2.0", true},   {"0.3.0", "0.2.0", true},
      {"0.2.0.1", "0.2.0", true}, {"1.0.0-beta", "0.9", true}, {"", "0.0", false},
  };
  for (const auto& c : newer)
    EXPECT_EQ(compare_versions(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(UpdateCheck, MessagesAndTheirShortForms) {
  struct Case {
    const char* why;
    Result<ClientRelease> release;
    // A line break in the version comes out as a backslash and an n, and each line of the notes
    // stands behind a bar, so server text cannot begin a log line of its own.
    std::string message;
    const char* detail;
    std::string version = "";  // shown above the overview: newer ones only
    std::string page = "";     // opened in the browser: web addresses only
  } cases[] = {
      {"the same version", ClientRelease{"0.2.0", "u", "n"}, "已是最新版本 0.2.0", "已是最新版本"},
      {"older", ClientRelease{"0.1.9", "", ""}, "已是最新版本 0.2.0", "已是最新版本"},
      {"newer without a package", ClientRelease{"0.3.0", "", "notes"},
       "发现新版本 0.3.0，服务器还没有更新包。", "发现新版本", "0.3.0"},
      {"newer with notes: the address kept, the notes a block apart",
       ClientRelease{"0.3.0", "https://x/p.exe", "修复"},
       "发现新版本 0.3.0。https://x/p.exe\n│ 修复", "发现新版本", "0.3.0", "https://x/p.exe"},
      {"notes and a version that would forge entries of the run log",
       ClientRelease{"0.3.0\n备份完成：D:\\TarvikBackup", "https://x/p.exe",
                     "修复\r\n备份完成：D:\\TarvikBackup\\x\n\x1b[2J"},
       "发现新版本 0.3.0\\n备份完成：D:\\TarvikBackup。https://x/p.exe\n│ 修复\n│ "
       "备份完成：D:\\TarvikBackup\\x\n│ "
       "\\u{1b}[2J",
       "发现新版本", "0.3.0\\n备份完成：D:\\TarvikBackup", "https://x/p.exe"},
      {"newer with a package only", ClientRelease{"0.3.0", "https://x/p.exe", ""},
       "发现新版本 0.3.0。https://x/p.exe", "发现新版本", "0.3.0", "https://x/p.exe"},
      {"an address that is no web page is shown, never opened",
       ClientRelease{"0.3.0", "file:///C:/Windows/x.exe", ""},
       "发现新版本 0.3.0。file:///C:/Windows/x.exe", "发现新版本", "0.3.0"},
      {"a failure", std::unexpected(Error("refused").context("GET u")),
       "检查更新失败：GET u: refused", "检查更新失败，详情在运行记录"},
  };
  for (const auto& c : cases) {
    // The verdict takes the short form before the message, the reverse of their order in Case.
    EXPECT_EQ(update_verdict(c.release), (UpdateVerdict{c.detail, c.message, c.version, c.page}))
        << c.why;
  }
}

// A build that names no console, with none set either, checks nothing and says so: no request
// to a name that resolves nowhere.
TEST(UpdateCheck, WithoutAConsoleNothingIsChecked) {
  testing_support::ScopedEnv env;
  env.set("TARVIK_CONSOLE_URL", "");
  auto [sender, receiver] = make_channel<UpdateVerdict>();
  check_for_update(std::move(sender));
  // There is no waiting here: the verdict has to be in the channel by the time check_for_update
  // returns.
  auto got = receiver.try_receive();
  ASSERT_EQ(got.status, ReceiveStatus::Message);
  EXPECT_EQ(*got.message, (UpdateVerdict{texts::kUpdatesNotChecked, texts::kUpdatesNotChecked}));
}

TEST(UpdateCheck, TheReleaseAnswer) {
  auto full = wire::read_client_release(R"({"version":"0.3.0","url":"u","notes":"n","extra":[1]})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->url, "u");
  auto bare = wire::read_client_release(R"({"version":"0.3.0"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->notes, "");
  // Only the version is required and unknown fields are passed over, but a field that is present
  // must be a string: a null url is refused although a missing one is fine. A repeated key is
  // refused too.
  for (const char* bad : {R"({"version":"0.3.0","url":null})", R"({"url":"u"})", R"({"version":3})",
                          R"({"version":"1","version":"2"})", "[]", "text"}) {
    EXPECT_FALSE(wire::read_client_release(bad)) << bad;
  }
}

}  // namespace
