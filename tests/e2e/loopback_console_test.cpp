// The agent against the loopback console that the demo uses, run in-process.

#include <gtest/gtest.h>

#include "server.hpp"
#include "support/agent_sandbox.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_env.hpp"

namespace {

using testing_support::read_file_bytes;
using testing_support::Sandbox;

// Drives a real agent process through registration, a heartbeat that runs a queued command, and a
// progress report, then checks both what the agent printed and what the console's state recorded.
// The steps share one sandbox and build on each other: the device id printed at registration
// addresses the command and finds the record afterwards.
TEST(LoopbackConsoleRoad, RegisterHeartbeatCommandsAndProgress) {
  testing_support::TempDir dir;
  auto state = ConsoleState::open(dir.path() / "state.json");
  ASSERT_TRUE(state);
  testing_support::LoopbackServer server;
  add_console_routes(server.http(), **state, "");
  server.start();

  Sandbox sandbox;
  auto registered =
      sandbox.run({"register", "--order-code", "ORD-7", "--console-url", server.url("")});
  ASSERT_EQ(registered.exit_status, 0) << registered.err;
  ASSERT_EQ(registered.out.rfind("registered device_id=", 0), 0u) << registered.out;
  // The prefix checked above is 21 characters long, so the id starts at offset 21.
  std::string device = registered.out.substr(21, 36);

  // Queued before the heartbeat, which therefore reports pending=1 and runs it in the same call.
  ASSERT_TRUE((*state)->queue_command(device, "custom", Json{{"message", "hello"}}));
  auto beat = sandbox.run({"heartbeat"});
  ASSERT_EQ(beat.exit_status, 0) << beat.err;
  EXPECT_EQ(beat.out,
            "heartbeat ok phase=registered pending=1\ncmd cmd-1 (custom) => custom ok: hello\n");
  ASSERT_EQ(sandbox.run({"progress", "--phase", "applying_image", "--percent", "40"}).exit_status,
            0);

  Json known = (*state)->devices()[device];
  EXPECT_EQ(known["order_code"], "ORD-7");
  EXPECT_EQ(known["acks"][0]["result"], "custom ok: hello");
  EXPECT_EQ(known["progress"][0]["percent"], 40);
  EXPECT_EQ(known["phase"], "applying_image");

  // A token the console never issued is refused.
  std::string config = read_file_bytes(sandbox.data_dir() / "config.json");
  // The searched text is 17 characters long, so this is the token's first character. Replacing 32
  // characters with 32 zeros keeps the JSON valid.
  std::size_t at = config.find("\"device_token\": \"") + 17;
  config.replace(at, 32, std::string(32, '0'));
  testing_support::write_file_bytes(sandbox.data_dir() / "config.json", config);
  auto refused = sandbox.run({"heartbeat"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(
      refused.err,
      "error: heartbeat failed: {\"message\":\"unknown device or wrong token\",\"ok\":false}\n");
}

}  // namespace
