// The loopback console's own rules: tokens, queues, persistence.

#include <gtest/gtest.h>

#include "console_state.hpp"
#include "support/temp_env.hpp"

namespace {

// Takes a ConsoleState through a device's life: it registers, is refused without its own token,
// receives a queued command once, acknowledges it, and is found again when the state file is
// reopened. The token from register_device is carried into the later accepted exchanges, so the
// steps depend on their order. Both the first state and the reopened one use the same state.json.
Json registration(const std::string& device) {
  return {{"device_id", device}, {"order_code", "ORD-1"}, {"hostname", "PC"}};
}

TEST(LoopbackConsole, TokensGuardEveryExchangeAfterRegistration) {
  testing_support::TempDir dir;
  auto state = ConsoleState::open(dir.path() / "state.json");
  ASSERT_TRUE(state);
  auto registered = (*state)->register_device(registration("dev-1"));
  ASSERT_EQ(registered.status, 200);
  std::string token = registered.body["device_token"];
  EXPECT_EQ(token.size(), 32u);

  // The third request pairs a genuine token with a device that never registered: a token counts
  // for its own device alone. No cmd-1 has been queued yet, and the answer is still 401, so the
  // token is judged first.
  for (const Json& request : {Json{{"device_id", "dev-1"}, {"device_token", nullptr}},
                              Json{{"device_id", "dev-1"}, {"device_token", "wrong"}},
                              Json{{"device_id", "dev-2"}, {"device_token", token}}}) {
    EXPECT_EQ((*state)->heartbeat(request).status, 401) << request;
    EXPECT_EQ((*state)->progress(request).status, 401) << request;
    EXPECT_EQ((*state)->acknowledge("cmd-1", request).status, 401) << request;
  }
  EXPECT_FALSE((*state)->queue_command("dev-2", "custom", nullptr));
  EXPECT_EQ(*(*state)->queue_command("dev-1", "custom", Json{{"message", "hi"}}), "cmd-1");

  Json beat = {
      {"device_id", "dev-1"}, {"device_token", token}, {"phase", "idle"}, {"message", "waiting"}};
  auto first = (*state)->heartbeat(beat);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body["pending_commands"].size(), 1u);
  EXPECT_EQ((*state)->heartbeat(beat).body["pending_commands"].size(), 0u)
      << "a command is delivered once";
  EXPECT_EQ(
      (*state)
          ->acknowledge(
              "cmd-1",
              {{"device_id", "dev-1"}, {"device_token", token}, {"ok", true}, {"result", "r"}})
          .status,
      200);
  EXPECT_FALSE((*state)->devices()["dev-1"].contains("token")) << "listings never show tokens";

  // A restart loses nothing.
  auto reopened = ConsoleState::open(dir.path() / "state.json");
  ASSERT_TRUE(reopened);
  Json devices = (*reopened)->devices();
  EXPECT_EQ(devices["dev-1"]["acks"][0]["result"], "r");
  EXPECT_EQ(devices["dev-1"]["phase"], "idle");
  EXPECT_EQ((*reopened)->heartbeat(beat).status, 200) << "the token survives the restart";
  // One command was queued before the restart and the refused one for dev-2 took no number, so the
  // reopened state must go on at cmd-2.
  EXPECT_EQ(*(*reopened)->queue_command("dev-1", "custom", nullptr), "cmd-2");
}

}  // namespace
