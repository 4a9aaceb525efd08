// Heartbeat answers made to hurt: each ends within its time-outs with a clear error, in bounded
// memory, with the records intact and nothing written outside the data directory and the kit.

#include <gtest/gtest.h>

#include <set>

#include "support/agent_sandbox.hpp"
#include "support/drip_server.hpp"
#include "support/fake_console.hpp"
#include "support/sanitized.hpp"
#include "wire/endpoints.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeConsole;
using testing_support::has;
using testing_support::kSanitized;
using testing_support::read_file_bytes;
using testing_support::reply;
using testing_support::Sandbox;
using testing_support::write_file_bytes;

const char* kConfig = R"({"device_id": "dev-1", "order_code": "ORD-1", "console_url": "{url}",
"device_token": "tok-secret"})";
const char* kState =
    R"({"phase": "prepared", "message": "m", "image_sku": "pro", "updated_at": "t"})";

std::string with_url(std::string text, const std::string& url) {
  return text.replace(text.find("{url}"), 5, url);
}

// Every file under `root`, relative to it.
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

TEST(HostileConsole, HeartbeatAnswersMadeToHurt) {
  const bool wine = testing_support::AgentUnderTest::get().under_wine();
  testing_support::LoopbackServer elsewhere;
  elsewhere.http().Post(".*", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("{\"ok\":true}", "application/json");
  });
  elsewhere.start();

  const std::string deep =
      R"({"ok":true,"pending_commands":[{"id":"c","kind":"custom","payload":)" +
      std::string(200000, '[') + std::string(200000, ']') + "}]}";
  std::string siblings = R"({"ok":true,"pad":[{})";
  for (int i = 1; i < 300000; ++i) siblings += ",{}";
  siblings += "]}";
  ScriptedAnswer redirect{307, ""};
  redirect.headers = {{"Location", elsewhere.url("/collect")}};

  struct Case {
    const char* why;
    testing_support::Answer answer;
    int status;
    std::string error;  // standard error begins with this ("{url}" is the heartbeat address)
  } cases[] = {
      {"payload nested 200,000 deep", reply(200, deep), 1,
       "error: decode heartbeat response: JSON nests deeper than 32 levels\n"},
      {"300,000 empty objects", reply(200, siblings), 0, ""},
      {"a 20 MB answer", reply(200, std::string(20 << 20, ' ')), 1,
       "error: decode heartbeat response: answer is longer than 1048576 bytes\n"},
      {"a 20 MB refusal", reply(500, std::string(20 << 20, 'x')), 1, "error: heartbeat failed: \n"},
      {"a redirect to another origin", redirect, 1,
       "error: POST {url}: refusing a redirect to another origin: " + elsewhere.url("/collect")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeConsole console;
    console.on_heartbeat = {c.answer};
    console.start();
    Sandbox sandbox;
    sandbox.measure_peak_memory = true;
    std::string url = console.url(std::string(wire::kHeartbeatPath));
    write_file_bytes(sandbox.data_dir() / "config.json", with_url(kConfig, console.url("")));
    write_file_bytes(sandbox.data_dir() / "job_state.json", kState);
    auto before = files_under(sandbox.root());

    auto start = std::chrono::steady_clock::now();
    auto result = sandbox.run({"heartbeat"});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    std::string error = c.error;
    if (auto at = error.find("{url}"); at != std::string::npos) error.replace(at, 5, url);
    EXPECT_TRUE(result.err.starts_with(error)) << result.err;
    EXPECT_LT(took, std::chrono::seconds(wine ? 20 : 10));
    // An answer holds at most 1 MiB: as empty objects, about 40 MiB of values at the most.
    if (!kSanitized) {
      EXPECT_LT(result.peak_memory_kib, (wine ? 96 : 64) * 1024) << "peak memory in KiB";
    }

    EXPECT_EQ(read_file_bytes(sandbox.data_dir() / "job_state.json"), kState);
    EXPECT_EQ(read_file_bytes(sandbox.data_dir() / "config.json"),
              with_url(kConfig, console.url("")));
    EXPECT_TRUE(console.to(std::string(wire::kAckPathPrefix)).empty());
    for (const auto& file : files_under(sandbox.root())) {
      if (!before.contains(file)) {
        EXPECT_TRUE(has(file, "agent.log")) << "wrote " << file;
      }
    }
    EXPECT_FALSE(has(sandbox.log_text(), "tok-secret"));
  }
  EXPECT_EQ(elsewhere.request_count(), 0u) << "the token never left the console's origin";
}

// Header lines that keep coming, each within the 15-second time-out of a read: they are no
// progress, and the heartbeat ends when its head is not whole within the 15 s. Natively only:
// it takes a quarter of a minute, and the same deadline is tested in-process with short
// time-outs.
TEST(HostileConsole, ADrippingHeartbeatAnswerEndsAtItsDeadline) {
  if (testing_support::AgentUnderTest::get().under_wine()) GTEST_SKIP() << "native only";
  std::vector<std::string> pieces{"HTTP/1.1 200 OK\r\n"};
  for (int i = 0; i < 100; ++i) pieces.push_back("X-Pad: " + std::to_string(i) + "\r\n");
  testing_support::DripServer dripping(pieces, std::chrono::seconds(5));
  Sandbox sandbox;
  write_file_bytes(sandbox.data_dir() / "config.json", with_url(kConfig, dripping.url("")));
  auto start = std::chrono::steady_clock::now();
  auto result = sandbox.run({"heartbeat"});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(result.err.starts_with("error: POST " +
                                     dripping.url(std::string(wire::kHeartbeatPath)) + ": "))
      << result.err;
  EXPECT_GE(took, std::chrono::seconds(14));
  EXPECT_LT(took, std::chrono::seconds(25));
}

}  // namespace
