// The client's two outside services: the PowerShell snapshot of the machine (a stand-in first
// on PATH) and the update check (a console on 127.0.0.1).

#include <gtest/gtest.h>

#include <thread>

#include "desk/desk_app.hpp"
#include "desk/machine_overview.hpp"
#include "desk/update_check.hpp"
#include "support/agent_sandbox.hpp"
#include "support/drip_server.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_env.hpp"
#include "wire/endpoints.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace desk;
using testing_support::write_file_bytes;

const char* kEightLines =
    "当前系统: Microsoft Windows 11 专业版\n分区形式: GPT\nCPU型号: Intel(R) Core(TM) i5-1135G7\n"
    "电脑内存: 16 GB\n硬盘: SAMSUNG MZVLB512 · 477 GB\n显卡型号: Intel(R) Iris(R) Xe Graphics\n"
    "机型: LENOVO 20XW\n网络状态: 已连接 192.168.1.23\n";

// The result is all or nothing: eight printed lines are kept, while too few, a failing exit, a
// timeout or too much output gives the default lines as a whole.
TEST(Snapshot, RunsPowerShellAndKeepsWhatItPrints) {
  struct Case {
    const char* why;
    // The last case pads the eight lines with spaces up to exactly kLongestOutput bytes, so the
    // limit itself is still allowed, and the blank tail must not count as a ninth line.
    std::string script;  // the stand-in's body
    std::size_t lines;
    bool defaults;
  } cases[] = {
      {"eight lines", "printf '%s' '" + std::string(kEightLines) + "'", 8, false},
      {"three lines", "printf 'a: 1\\nb: 2\\nc: 3\\n'", 8, true},
      {"a failing script", "printf '" + std::string(kEightLines) + "'; exit 1", 8, true},
      {"a script that hangs", "sleep 30", 8, true},
      // Ended at 64 KiB, long before its time limit, instead of filling the memory.
      {"endless output", "yes 'a: 1'", 8, true},
      {"one value of 100 MB", "printf '当前系统: '; head -c 100000000 /dev/zero | tr '\\0' x; echo",
       8, true},
      {"exactly the most it may print",
       "printf '%s' '" + std::string(kEightLines) + "'; head -c " +
           std::to_string(kLongestOutput - std::string(kEightLines).size()) +
           " /dev/zero | tr '\\0' ' '",
       8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testing_support::TempDir dir;
    testing_support::ScopedEnv env;
    write_file_bytes(
        dir.path() / "powershell",
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n---\\n' \"$a\"; done > \"$0.args\"\n" +
            c.script + "\n");
    fs::permissions(dir.path() / "powershell", fs::perms::owner_all);
    env.set("PATH", dir.path().string() + ":/usr/bin:/bin");
    auto start = std::chrono::steady_clock::now();
    auto lines = snapshot_machine(1s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(lines.size(), c.lines);
    // The defaults are eight lines too, so the count alone could not tell them from a real
    // snapshot.
    EXPECT_EQ(lines == default_overview_lines(), c.defaults);
    EXPECT_EQ(testing_support::read_file_bytes(dir.path() / "powershell.args"),
              "-NoProfile\n---\n-Command\n---\n" + std::string(overview_script()) + "\n---\n");
  }
  testing_support::ScopedEnv env;
  env.set("PATH", "/nonexistent");
  EXPECT_EQ(snapshot_machine(1s), default_overview_lines()) << "no PowerShell at all";
}

// Runs one check to its message, against `base` (TARVIK_CONSOLE_URL).
std::string check_against(const std::string& base, std::chrono::milliseconds timeout = 2s) {
  testing_support::ScopedEnv env;
  env.set("TARVIK_CONSOLE_URL", base);
  auto [sender, receiver] = make_channel<UpdateVerdict>();
  // The check runs on this thread and is over when the call returns, so a receive that does not
  // wait is enough.
  check_for_update(std::move(sender), timeout);
  auto got = receiver.try_receive();
  return got.message ? got.message->log_line : "(no message)";
}

TEST(UpdateCheck, AgainstAConsole) {
  testing_support::LoopbackServer console;
  auto answer = [&](const std::string& path, int status, std::string body) {
    // The handler runs later, on a request, when the parameters of this lambda are gone: it must
    // hold its own copies of status and body.
    console.http().Get(path + std::string(wire::kClientReleasePath),
                       [=](const httplib::Request&, httplib::Response& response) {
                         response.status = status;
                         response.set_content(body, "application/json");
                       });
  };
  answer("/equal", 200, R"({"version":"0.2.0","url":"","notes":""})");
  answer("/older", 200, R"({"version":"0.1.9"})");
  // Versions compare by number: 0.10.0 is newer than 0.2.0, though as text it would sort before
  // it.
  answer("/tenth", 200, R"({"version":"0.10.0","url":"https://x/p.exe"})");
  answer("/bare", 200, R"({"version":"0.3.0"})");
  answer("/url", 200, R"({"version":"0.3.0","url":"https://x/p.exe","notes":""})");
  answer("/notes", 200, R"({"version":"0.3.0","url":"https://x/p.exe","notes":"修复了下载"})");
  answer("/null", 200, R"({"version":"0.3.0","url":null})");
  answer("/gone", 404, "no");
  answer("/text", 200, "hello");
  console.start();
  // Slashes at the end of the base are dropped before the path is added, or "/tenth///" would miss
  // its route. "/older" answers 0.1.9, yet the message names the client's own 0.2.0.
  struct Case {
    const char* path;
    std::string message;  // the whole message, or its beginning where it ends with "…"
  } cases[] = {
      {"/equal", "已是最新版本 0.2.0"},
      {"/older/", "已是最新版本 0.2.0"},
      {"/tenth///", "发现新版本 0.10.0。https://x/p.exe"},
      {"/bare", "发现新版本 0.3.0，服务器还没有更新包。"},
      {"/url", "发现新版本 0.3.0。https://x/p.exe"},
      {"/notes", "发现新版本 0.3.0。https://x/p.exe\n│ 修复了下载"},
      {"/null", "检查更新失败：invalid type: null, expected a string for `url`"},
      {"/gone", "检查更新失败：GET " +
                    console.url("/gone" + std::string(wire::kClientReleasePath)) +
                    ": HTTP 404: Not Found"},
      {"/text", "检查更新失败：…"},
  };
  for (const auto& c : cases) {
    std::string message = check_against(console.url(c.path));
    if (c.message.ends_with("…")) {
      // The "…" takes three bytes in UTF-8: "检查更新失败：…" is 24 bytes, of which the first 21 are
      // compared.
      EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 3))) << message;
    } else {
      EXPECT_EQ(message, c.message) << c.path;
    }
  }
  std::string down =
      check_against("http://127.0.0.1:" + std::to_string(testing_support::closed_port()));
  EXPECT_TRUE(down.starts_with("检查更新失败：GET http://127.0.0.1:")) << down;
}

TEST(UpdateCheck, AStalledAnswerEndsAtItsDeadline) {
  // The header promises 20 bytes but the pieces hold only three of them, so the body is never
  // complete and only the time limit can end the check.
  testing_support::DripServer stalled({"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n{", "\"", "v"},
                                      5s);
  auto start = std::chrono::steady_clock::now();
  std::string message = check_against(stalled.url(""), 1s);
  EXPECT_TRUE(message.starts_with("检查更新失败：")) << message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms);
}

TEST(UpdateCheck, TwoQuickStartsRunOneCheck) {
  testing_support::LoopbackServer console;
  console.http().Get(std::string(wire::kClientReleasePath),
                     [](const httplib::Request&, httplib::Response& response) {
                       // Keeps the first check unanswered while the second start comes in.
                       std::this_thread::sleep_for(200ms);
                       response.set_content(R"({"version":"0.2.0"})", "application/json");
                     });
  console.start();
  testing_support::ScopedEnv env;
  env.set("TARVIK_CONSOLE_URL", console.url(""));
  // Declared before the app, which holds a plain pointer to it, so it is destroyed after the app.
  ThreadWorkers workers({});
  DeskApp app;
  app.workers = &workers;
  app.check_for_update();
  app.check_for_update();
  // The verdict reaches the app through its frames, so they are run here until update_events is
  // empty, for 300 rounds of 10 ms, about three seconds, at most.
  for (int i = 0; i < 300 && app.update_events; ++i) {
    app.start_frame(0.01f);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(app.detail, "已是最新版本");
  EXPECT_EQ(app.run_log.back(), "已是最新版本 0.2.0");
  EXPECT_EQ(app.run_log.size(), 2u) << "one message";
  EXPECT_EQ(console.request_count(), 1u);
}

}  // namespace
