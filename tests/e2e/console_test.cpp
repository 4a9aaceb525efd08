// The console link, run as a real process against a console inside the test on 127.0.0.1 that
// records what it receives and answers as each test scripts it.

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "common/text.hpp"
#include "support/agent_sandbox.hpp"
#include "support/fake_console.hpp"
#include "support/range_server.hpp"
#include "wire/endpoints.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Answer;
using testing_support::FakeConsole;
using testing_support::has;
using testing_support::read_file_bytes;
using testing_support::reply;
using testing_support::Sandbox;
using testing_support::write_file_bytes;

// Both arguments are spliced in as they stand. token_json must therefore already be JSON: the
// default null means no token yet, and a real one is passed with its quotes, as in "\"tok-1\"".
std::string config_for(const std::string& console, const std::string& token_json = "null") {
  return "{\"device_id\": \"dev-1\", \"order_code\": \"ORD-1\", \"console_url\": \"" + console +
         "\", \"device_token\": " + token_json + "}";
}

// Puts the agent in the state a finished registration leaves behind, with device dev-1 and order
// ORD-1, so a test can go straight to heartbeat or progress. It must run before the agent does,
// since the config file is the only place these runs get the console address from.
void bind_to_console(const Sandbox& sandbox, const std::string& console,
                     const std::string& token_json = "null") {
  write_file_bytes(sandbox.data_dir() / "config.json", config_for(console, token_json));
}

TEST(Register, SendsItsIdentityAndStoresTheToken) {
  FakeConsole console;
  console.start();
  Sandbox sandbox;
  sandbox.env()["COMPUTERNAME"] = "PC-01";
  auto result =
      sandbox.run({"register", "--order-code", "ORD-9", "--console-url", console.url("///")});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  std::string config = read_file_bytes(sandbox.data_dir() / "config.json");
  std::smatch id;
  ASSERT_TRUE(std::regex_search(config, id, std::regex("\"device_id\": \"([^\"]+)\"")));
  EXPECT_EQ(result.out, "registered device_id=" + id[1].str() + " order=ORD-9\n");
  EXPECT_TRUE(has(config, "\"order_code\": \"ORD-9\",\n  \"console_url\": \"" + console.url("") +
                              "\",\n  \"device_token\": \"tok-1\""))
      << config;
  auto sent = console.to(std::string(wire::kRegisterPath));
  ASSERT_EQ(sent.size(), 1u);
  std::string hostname =
      testing_support::AgentUnderTest::get().under_wine() ? sandbox.computer_name() : "PC-01";
  EXPECT_EQ(sent[0].body, "{\"agent_version\":\"0.1.0\",\"arch\":\"x86_64\",\"device_id\":\"" +
                              id[1].str() + "\",\"hostname\":\"" + hostname +
                              "\",\"order_code\":\"ORD-9\",\"os\":\"windows\"}");
  // Headers as the server saw them: only Content-Type is ours.
  auto heads = console.requests();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].headers.find("Content-Type")->second, "application/json");
  EXPECT_FALSE(heads[0].headers.count("User-Agent"));
  EXPECT_FALSE(heads[0].headers.count("Authorization"));
  EXPECT_TRUE(has(read_file_bytes(sandbox.data_dir() / "job_state.json"),
                  "\"message\": \"bound to order ORD-9\""));
  EXPECT_FALSE(has(sandbox.log_text(), "tok-1")) << "the token never reaches the log";
}

TEST(Register, FallsBackLocallyUnlessTheConsoleRefuses) {
  struct Case {
    const char* why;
    Answer answer;
    bool listening;
    int status;
    std::string message;  // the job message ("" when unchanged), or the error
  } cases[] = {
      {"nobody listens", std::nullopt, false, 0,
       "local bind ORD-9; console unreachable: POST {url}" + std::string(wire::kRegisterPath)},
      {"500 with a page", reply(500, "<html>down</html>", "text/html"), true, 0,
       "local bind ORD-9; console unreachable: HTTP 500 Internal Server Error: <html>down</html>"},
      {"not JSON", reply(200, "hello", "text/plain"), true, 0,
       "local bind ORD-9; console unreachable: decode: hello"},
      {"500 echoing a token", reply(500, "<p>device_token=tok-echo</p>", "text/html"), true, 0,
       "local bind ORD-9; console unreachable: HTTP 500 Internal Server Error: "
       "<p>device_token=[redacted]</p>"},
      {"token without ok", reply(200, R"({"device_token":"t"})"), true, 0,
       "local bind ORD-9; console unreachable: decode: {\"device_token\":\"[redacted]\"}"},
      {"500 echoing a token under an escaped key", reply(500, R"({"device\u005ftoken":"tok-esc"})"),
       true, 0,
       "local bind ORD-9; console unreachable: HTTP 500 Internal Server Error: "
       "{\"device_token\":\"[redacted]\"}"},
      {"an answer cut short after an escaped key",
       reply(200, R"({"ok":true,"device\u005ftoken":"tok-cut)"), true, 0,
       "local bind ORD-9; console unreachable: decode: {\"ok\":true,\"device_token\":\"[redacted]"},
      {"refused without a reason", reply(200, R"({"ok":false})"), true, 1,
       "console rejected register: unknown"},
      {"refused with a reason", reply(200, R"({"ok":false,"message":"order closed"})"), true, 1,
       "console rejected register: order closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeConsole console;
    if (c.answer) console.on_register = c.answer;
    console.start();
    std::string url = c.listening
                          ? console.url("")
                          : "http://127.0.0.1:" + std::to_string(testing_support::closed_port());
    Sandbox sandbox;
    bind_to_console(sandbox, url, "\"old-token\"");
    std::string before = read_file_bytes(sandbox.data_dir() / "config.json");
    auto result = sandbox.run({"register", "--order-code", "ORD-9"});
    std::string message = std::regex_replace(c.message, std::regex(R"(\{url\})"), url);
    EXPECT_EQ(result.exit_status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(result.err, "warning: console unreachable, saved local binding only\n");
      EXPECT_EQ(result.out, "registered(local) device_id=dev-1 order=ORD-9\n");
      std::string state = read_file_bytes(sandbox.data_dir() / "job_state.json");
      EXPECT_TRUE(has(state, "\"phase\": \"registered\"")) << state;
      EXPECT_TRUE(has(
          state, "\"message\": \"" + std::regex_replace(message, std::regex("\""), "\\\"") + "\""))
          << state;
      EXPECT_TRUE(has(read_file_bytes(sandbox.data_dir() / "config.json"),
                      "\"device_token\": \"old-token\""));
      EXPECT_FALSE(has(state + sandbox.log_text(), "tok-")) << "no token from an answer";
    } else {
      EXPECT_EQ(result.err, "error: " + message + "\n");
      EXPECT_EQ(read_file_bytes(sandbox.data_dir() / "config.json"), before) << "nothing saved";
      EXPECT_FALSE(fs::exists(sandbox.data_dir() / "job_state.json"));
    }
  }
}

TEST(Register, AnEmptyOrderAfterEqualsIsTheEmptyOrder) {
  FakeConsole console;
  console.start();
  Sandbox sandbox;
  auto result = sandbox.run({"register", "--order-code=", "--console-url=" + console.url("")});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  auto sent = console.to(std::string(wire::kRegisterPath));
  ASSERT_EQ(sent.size(), 1u) << "registered against the console given";
  EXPECT_TRUE(has(sent[0].body, "\"order_code\":\"\"")) << sent[0].body;
}

TEST(Heartbeat, ReportsThePhaseWithSortedKeysAndNulls) {
  FakeConsole console;
  console.start();
  Sandbox sandbox;
  write_file_bytes(sandbox.data_dir() / "config.json",
                   "{\"device_id\": \"dev-1\", \"console_url\": \"" + console.url("///") + "\"}");
  auto result = sandbox.run({"heartbeat"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "heartbeat ok phase=idle pending=0\n");
  auto sent = console.to(std::string(wire::kHeartbeatPath));
  ASSERT_EQ(sent.size(), 1u) << "no phase sync without commands";
  EXPECT_EQ(sent[0].body,
            "{\"agent_version\":\"0.1.0\",\"device_id\":\"dev-1\",\"device_token\":null,"
            "\"message\":\"waiting\","
            "\"order_code\":null,\"phase\":\"idle\"}");
  EXPECT_TRUE(has(sandbox.log_text(), "] heartbeat ok phase=idle pending=0\n"));
}

TEST(Heartbeat, FailuresRunNoCommand) {
  const std::string listed = R"(,"pending_commands":[{"id":"c1","kind":"custom"}])";
  struct Case {
    const char* why;
    Answer answer;
    std::string error;  // a regular expression
  } cases[] = {
      {"401 with a body", reply(401, "bad token", "text/plain"), "heartbeat failed: bad token"},
      {"500 without a body", reply(500, "", "text/plain"), "heartbeat failed: "},
      {"text instead of JSON", reply(200, "all good", "text/plain"),
       "decode heartbeat response: .+"},
      {"null command list", reply(200, R"({"ok":true,"pending_commands":null})"),
       "decode heartbeat response: .+"},
      {"repeated key", reply(200, R"({"ok":true,"ok":false})"),
       "decode heartbeat response: duplicate field `ok`"},
      {"command without a kind", reply(200, R"({"ok":true,"pending_commands":[{"id":"c1"}]})"),
       "decode heartbeat response: missing field `kind`"},
      {"rejected with commands listed",
       reply(200, R"({"ok":false,"message":"paused")" + listed + "}"),
       "heartbeat rejected: paused"},
      {"rejected without a reason", reply(200, R"({"ok":false)" + listed + "}"),
       "heartbeat rejected: unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeConsole console;
    console.on_heartbeat = {c.answer};
    console.start();
    Sandbox sandbox;
    bind_to_console(sandbox, console.url(""));
    auto result = sandbox.run({"heartbeat"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(std::regex_match(result.err, std::regex("error: " + c.error + "\n"))) << result.err;
    EXPECT_TRUE(console.to(std::string(wire::kAckPathPrefix)).empty());
    EXPECT_EQ(console.to(std::string(wire::kHeartbeatPath)).size(), 1u);
  }
  Sandbox sandbox;
  std::string url = "http://127.0.0.1:" + std::to_string(testing_support::closed_port());
  bind_to_console(sandbox, url);
  auto down = sandbox.run({"heartbeat"});
  EXPECT_EQ(down.exit_status, 1);
  EXPECT_TRUE(down.err.starts_with("error: POST " + url + std::string(wire::kHeartbeatPath) + ": "))
      << down.err;
}

TEST(Heartbeat, RunsCommandsAcknowledgesThemAndSyncsThePhase) {
  FakeConsole console;
  console.on_heartbeat = {reply(200, R"({"ok":true,"pending_commands":[
      {"id":"c/1 x","kind":"reboot-now"},
      {"id":"c\n[2026-01-01 00:00:00] activity: 系统已重装","kind":"\u001b[2J"},
      {"id":"c2","kind":"custom","payload":{"message":"清理临时文件"}},
      {"id":"c3","kind":"custom"}]})")};
  console.start();
  Sandbox sandbox;
  bind_to_console(sandbox, console.url(""), "\"tok-1\"");
  auto result = sandbox.run({"heartbeat"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out,
            "heartbeat ok phase=idle pending=4\ncmd c2 (custom) => custom ok: 清理临时文件\n"
            "cmd c3 (custom) => custom ok: noop\n");
  EXPECT_TRUE(
      result.err.starts_with("cmd c/1 x (reboot-now) failed: unknown command kind: reboot-now\n"))
      << result.err;
  // Nor does it reach the terminal raw.
  EXPECT_TRUE(has(result.err,
                  "cmd c\\n[2026-01-01 00:00:00] activity: 系统已重装 (\\u{1b}[2J) failed: unknown "
                  "command kind: \\u{1b}[2J\n"))
      << result.err;
  EXPECT_FALSE(has(result.out + result.err, "\x1b")) << result.err;

  auto acks = console.to(std::string(wire::kAckPathPrefix));
  ASSERT_EQ(acks.size(), 4u);
  EXPECT_EQ(acks[0].target, std::string(wire::kAckPathPrefix) + "c%2F1%20x/ack")
      << "the id stays one path segment";
  EXPECT_EQ(acks[0].body,
            "{\"device_id\":\"dev-1\",\"device_token\":\"tok-1\",\"ok\":false,\"result\":\"unknown "
            "command kind: reboot-now\"}");
  EXPECT_EQ(acks[2].body,
            "{\"device_id\":\"dev-1\",\"device_token\":\"tok-1\",\"ok\":true,\"result\":\"custom "
            "ok: 清理临时文件\"}");
  auto beats = console.to(std::string(wire::kHeartbeatPath));
  ASSERT_EQ(beats.size(), 2u) << "one phase sync";
  EXPECT_EQ(beats[1].body,
            "{\"agent_version\":\"0.1.0\",\"device_id\":\"dev-1\",\"device_token\":\"tok-1\","
            "\"message\":\"waiting\","
            "\"order_code\":\"ORD-1\",\"phase\":\"idle\"}");

  std::string log = sandbox.log_text();
  for (const char* line :
       {"exec command id=c/1 x kind=reboot-now", "activity: 正在处理一项操作",
        "ack command=c/1 x ok=false", "activity: 清理临时文件", "custom: 清理临时文件",
        "ack command=c2 ok=true", "activity: 收到一条操作", "custom: noop", "phase sync → idle",
        // A command id cannot forge a line of its own, nor send the terminal an escape.
        "exec command id=c\\n[2026-01-01 00:00:00] activity: 系统已重装 kind=\\u{1b}[2J"}) {
    EXPECT_TRUE(has(log, std::string("] ") + line + "\n")) << line << "\n" << log;
  }
  for (const std::string& text : testing_support::log_texts(log)) {
    EXPECT_FALSE(text.starts_with("<malformed>") || text == "activity: 系统已重装") << text;
  }
  EXPECT_FALSE(has(log, "tok-1"));
}

TEST(Heartbeat, AFailedAcknowledgementEndsTheLoopAndARefusedSyncIsSilent) {
  {
    FakeConsole console;
    console.on_heartbeat = {reply(
        200,
        R"({"ok":true,"pending_commands":[{"id":"c1","kind":"custom"},{"id":"c2","kind":"custom"}]})")};
    console.on_ack = reply(503, "busy", "text/plain");
    console.start();
    Sandbox sandbox;
    bind_to_console(sandbox, console.url(""));
    auto result = sandbox.run({"heartbeat"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "error: ack failed: busy\n");
    EXPECT_EQ(console.to(std::string(wire::kAckPathPrefix)).size(), 1u) << "c2 never runs";
    EXPECT_EQ(console.to(std::string(wire::kHeartbeatPath)).size(), 1u) << "no phase sync";
  }
  {
    FakeConsole console;
    console.on_heartbeat = {
        reply(200, R"({"ok":true,"pending_commands":[{"id":"c1","kind":"custom"}]})"),
        reply(500, "sync refused", "text/plain")};
    console.start();
    Sandbox sandbox;
    bind_to_console(sandbox, console.url(""));
    auto result = sandbox.run({"heartbeat"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(console.to(std::string(wire::kHeartbeatPath)).size(), 2u);
    EXPECT_FALSE(has(sandbox.log_text(), "phase sync"));
  }
}

TEST(Heartbeat, PayloadsAreReadByTheirRules) {
  struct Case {
    const char* why;
    std::string command;  // one entry of pending_commands
    std::string result;   // what the acknowledgement carries (a prefix)
    std::string job_has;  // something job.json must hold afterwards, if anything
    const char* phase = "idle";
  } cases[] = {
      {"image_pull without payload pulls the default SKU", R"({"id":"c","kind":"image_pull"})",
       "image_pull ok sku=win11-pro-x64", ""},
      {"an empty SKU is passed on", R"({"id":"c","kind":"image_pull","payload":{"sku":""}})",
       "image_pull ok sku=", ""},
      {"connections within 1 to 16",
       R"({"id":"c","kind":"image_pull","payload":{"sku":"s","connections":16}})",
       "image_pull ok sku=s", ""},
      {"no connections", R"({"id":"c","kind":"image_pull","payload":{"connections":0}})",
       "invalid connections: expected a whole number from 1 to 16, got integer `0`", ""},
      {"too many connections", R"({"id":"c","kind":"image_pull","payload":{"connections":17}})",
       "invalid connections: expected a whole number from 1 to 16, got integer `17`", ""},
      {"connections as a text, never repeated",
       R"({"id":"c","kind":"image_pull","payload":{"connections":"8\u001b[2J"}})",
       "invalid connections: expected a whole number from 1 to 16, got a string", ""},
      {"connections as a fraction",
       R"({"id":"c","kind":"image_pull","payload":{"connections":2.5}})",
       "invalid connections: expected a whole number from 1 to 16, got floating point `2.5`", ""},
      {"connections null", R"({"id":"c","kind":"image_pull","payload":{"connections":null}})",
       "invalid connections: expected a whole number from 1 to 16, got null", ""},
      {"an edition_id that is no EDITIONID is refused, and printed escaped",
       R"({"id":"c","kind":"image_pull","payload":{"sku":"s","edition_id":"Core-N\u001b[2J"}})",
       "invalid edition_id: Core-N\\u001b[2J", ""},
      {"info prints its report but acknowledges only info ok", R"({"id":"c","kind":"info"})",
       "info ok", ""},
      {"Info in capitals is unknown", R"({"id":"c","kind":"Info"})", "unknown command kind: Info",
       ""},
      {"pe_sha256 null wins over sha256",
       R"({"id":"c","kind":"prepare","payload":{"pe_url":"http://127.0.0.1:1/pe.zip","pe_sha256":null,"sha256":")" +
           std::string(64, 'a') + R"("}})",
       "fetch checksum sidecar for http://127.0.0.1:1/pe.zip; pass sha256 explicitly: GET ", "",
       "image_ready"},
      {"unattended as a string stays true",
       R"({"id":"c","kind":"install","payload":{"unattended":"false","confirm_wipe":"true"}})",
       "install ok", "\"confirm_wipe\": false,\n  \"unattended\": true", "prepared"},
      {"a SKU that would drive the terminal is refused, and printed escaped",
       R"({"id":"c\u009b","kind":"image_pull","payload":{"sku":"\u001b]0;pwned\u0007\u001b[2J\r"}})",
       "invalid sku: \\u001b]0;pwned\\u0007\\u001b[2J\\r", ""},
      {"a backup of unknown items fails the command before anything is staged",
       R"({"id":"c","kind":"prepare","payload":{"backup":["desktop","music"]}})",
       "invalid backup: unknown backup item `music`", "", "image_ready"},
      {"unattended false only as a boolean",
       R"({"id":"c","kind":"install","payload":{"unattended":false,"confirm_wipe":false}})",
       "install ok", "\"confirm_wipe\": false,\n  \"unattended\": false", "prepared"},
      {"a wipe over nothing staged is refused",
       R"({"id":"c","kind":"install","payload":{"confirm_wipe":true}})",
       "refusing to arm the wipe: missing ", "{}", "prepared"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeConsole console;
    console.on_heartbeat = {reply(200, R"({"ok":true,"pending_commands":[)" + c.command + "]}")};
    console.start();
    Sandbox sandbox;
    bind_to_console(sandbox, console.url(""));
    write_file_bytes(sandbox.data_dir() / "job_state.json",
                     R"({"phase": ")" + std::string(c.phase) +
                         R"(", "message": "m", "image_sku": "pro", "updated_at": "t"})");
    if (!c.job_has.empty()) write_file_bytes(sandbox.kit_root() / "job" / "job.json", "{}");
    auto result = sandbox.run({"heartbeat"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(is_printable_lines(result.out + result.err)) << "no terminal controls";
    auto acks = console.to(std::string(wire::kAckPathPrefix));
    ASSERT_EQ(acks.size(), 1u);
    std::smatch sent;
    ASSERT_TRUE(std::regex_search(acks[0].body, sent, std::regex("\"result\":\"(.*)\"\\}$")));
    EXPECT_TRUE(sent[1].str().starts_with(c.result)) << sent[1].str();
    bool succeeded = c.result.find(" ok") != std::string::npos;
    EXPECT_TRUE(has(acks[0].body, succeeded ? "\"ok\":true" : "\"ok\":false")) << acks[0].body;
    if (c.command.find("\"info\"") != std::string::npos) {
      EXPECT_TRUE(result.out.find("\"agent_version\": \"0.1.0\"") <
                  result.out.find("cmd c (info) => info ok"))
          << result.out;
    }
    if (!c.job_has.empty()) {
      EXPECT_TRUE(has(read_file_bytes(sandbox.kit_root() / "job" / "job.json"), c.job_has));
    }
  }
}

// The console chooses how many connections a pull uses; the file arrives whole either way.
TEST(Heartbeat, AConsolePullUsesTheConnectionsItAsksFor) {
  std::string image(3 << 20, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 131 >> 7);
  testing_support::RangeServer images(image);
  images.set_faults(testing_support::RangeServer::Faults{.bytes_per_second = 2 << 20});
  FakeConsole console;
  console.on_heartbeat = {reply(
      200,
      R"({"ok":true,"pending_commands":[{"id":"c","kind":"image_pull","payload":{"sku":"pro","url":")" +
          images.url("/pro.wim") + R"(","sha256":")" + images.sha256() +
          R"(","edition_id":"Professional","connections":4}}]})")};
  console.start();
  Sandbox sandbox;
  bind_to_console(sandbox, console.url(""));
  auto result = sandbox.run({"heartbeat"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(
      has(console.to(std::string(wire::kAckPathPrefix)).at(0).body, "image_pull ok sku=pro"));
  EXPECT_TRUE(read_file_bytes(sandbox.data_dir() / "images" / "pro.wim") == image);
  EXPECT_GE(images.most_connections_at_once(), 2);
}

// Acknowledgement, phase sync and progress need the status only: a console that answers 2xx
// and then stalls does not hold the agent.
TEST(Console, A2xxThatStallsIsNotWaitedFor) {
  auto stalled = [] {
    ScriptedAnswer answer{200, "{\"ok\":true}"};
    answer.pause_per_byte = std::chrono::seconds(30);
    return answer;
  };
  FakeConsole console;
  console.on_heartbeat = {
      reply(200, R"({"ok":true,"pending_commands":[{"id":"c1","kind":"custom"}]})"), stalled()};
  console.on_ack = stalled();
  console.on_progress = stalled();
  console.start();
  Sandbox sandbox;
  bind_to_console(sandbox, console.url(""));
  for (const auto& args : {std::vector<std::string>{"heartbeat"},
                           std::vector<std::string>{"progress", "--phase", "pe"}}) {
    auto start = std::chrono::steady_clock::now();
    auto result = sandbox.run(args);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << args[0];
  }
  EXPECT_EQ(console.to(std::string(wire::kAckPathPrefix)).size(), 1u);
  EXPECT_EQ(console.to(std::string(wire::kHeartbeatPath)).size(), 2u);
  EXPECT_TRUE(has(sandbox.log_text(), "] phase sync → pe_running\n") ||
              has(sandbox.log_text(), "] phase sync → idle\n"));
}

TEST(Progress, ReportsAfterSettingThePhaseLocally) {
  FakeConsole console;
  console.start();
  Sandbox sandbox;
  bind_to_console(sandbox, console.url("/"));
  auto result = sandbox.run({"progress", "--phase", "WinPE", "--percent", "40"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "progress ok phase=pe_running percent=Some(40)\n");
  auto sent = console.to(std::string(wire::kProgressPath));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body,
            "{\"device_id\":\"dev-1\",\"device_token\":null,\"message\":\"WinPE\",\"percent\":40,"
            "\"phase\":\"pe_running\",\"source\":\"agent\"}");
  auto without = sandbox.run({"progress", "--phase", "completed", "--source", "pe"});
  EXPECT_EQ(without.out, "progress ok phase=completed percent=None\n");
  EXPECT_TRUE(has(console.to(std::string(wire::kProgressPath))[1].body, "\"percent\":null"));

  console.on_progress = reply(409, "stale", "text/plain");
  auto rejected = sandbox.run({"progress", "--phase", "failed"});
  EXPECT_EQ(rejected.exit_status, 1);
  EXPECT_EQ(rejected.err, "error: progress rejected: stale\n");
}

TEST(Progress, ConsoleDownStillSetsThePhase) {
  Sandbox sandbox;
  std::string url = "http://127.0.0.1:" + std::to_string(testing_support::closed_port());
  bind_to_console(sandbox, url);
  auto result = sandbox.run({"progress", "--phase", "apply", "--percent", "250"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(
      result.err.starts_with("error: POST " + url + std::string(wire::kProgressPath) + ": "))
      << result.err;
  EXPECT_TRUE(
      has(read_file_bytes(sandbox.data_dir() / "job_state.json"), "\"phase\": \"applying_image\""));
}

// The waits themselves are tested in-process (integration/daemon_test.cpp), exactly; here the
// real program shows its banner and does not ask again within the 3-second floor.
TEST(Daemon, ShowsItsBannerAndHeartbeatsUntilEnded) {
  FakeConsole console;
  console.start();
  Sandbox sandbox;
  bind_to_console(sandbox, console.url(""));
  // The harness ends the daemon by its process id when the time is up.
  auto result = sandbox.run_for({"daemon", "--interval", "0"}, std::chrono::milliseconds(2000));
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(
      result.out.substr(0, result.out.find("heartbeat ok")),
      "daemon started device_id=dev-1\nconsole=" + console.url("") +
          "\norder=ORD-1\ninterval=0s  (Ctrl+C to stop)\n========================================\n"
          "  Tarvik已连接，请不要关机 / 不要断网\n========================================\n");
  EXPECT_LE(console.to(std::string(wire::kHeartbeatPath)).size(), 1u) << "the 3-second floor holds";
  EXPECT_TRUE(has(sandbox.log_text(), "] daemon start interval=0\n"));
}

TEST(Daemon, KeepsGoingWhenTheConsoleIsDown) {
  Sandbox sandbox;
  std::string url = "http://127.0.0.1:" + std::to_string(testing_support::closed_port());
  write_file_bytes(sandbox.data_dir() / "config.json",
                   "{\"device_id\": \"dev-1\", \"console_url\": \"" + url + "\"}");
  auto result = sandbox.run_for({"daemon"}, std::chrono::milliseconds(1500));
  EXPECT_TRUE(result.timed_out);
  EXPECT_TRUE(
      has(result.out, "order=(none — run register first)\ninterval=10s  (Ctrl+C to stop)\n"));
  EXPECT_TRUE(result.err.starts_with("heartbeat error: POST " + url +
                                     std::string(wire::kHeartbeatPath) + ": "))
      << result.err;
  EXPECT_TRUE(has(sandbox.log_text(), "] daemon heartbeat error: POST "));
}

}  // namespace
