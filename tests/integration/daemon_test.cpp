// The daemon loop in-process against the fake console, with the wait between heartbeats
// injected: exact and fast.

#include <gtest/gtest.h>

#include <limits>

#include "agent/commands/daemon.hpp"
#include "agent/paths.hpp"
#include "support/agent_sandbox.hpp"
#include "support/fake_console.hpp"
#include "support/temp_env.hpp"
#include "wire/endpoints.hpp"

namespace {

using testing_support::AgentHome;
using testing_support::FakeConsole;
using testing_support::write_file_bytes;

TEST(Daemon, WaitsTheIntervalButAtLeastThreeSecondsAndSaturates) {
  struct Case {
    const char* why;
    std::uint64_t interval;
    std::uint64_t wait;
  } cases[] = {
      {"zero is raised to the floor", 0, 3},
      {"just under the floor", 2, 3},
      {"the floor itself", 3, 3},
      {"the default", 10, 10},
      {"2^63 would be negative as signed seconds", std::uint64_t{1} << 63, std::uint64_t{1} << 63},
      {"the largest value", std::numeric_limits<std::uint64_t>::max(),
       std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    AgentHome home;
    FakeConsole console;
    console.start();
    write_file_bytes(paths::config_path(),
                     R"({"device_id": "dev-1", "console_url": ")" + console.url("") + R"("})");
    std::vector<std::uint64_t> waits;
    auto ended = run_daemon(c.interval, [&](std::uint64_t seconds) {
      waits.push_back(seconds);
      return waits.size() < 3;
    });
    ASSERT_TRUE(ended) << ended.error().render();
    EXPECT_EQ(waits, std::vector<std::uint64_t>(3, c.wait));
    EXPECT_EQ(console.to(std::string(wire::kHeartbeatPath)).size(), 3u) << "one heartbeat per pass";
  }
}

// The real wait: zero returns at once, a second takes a second. (A wait of days is the same
// loop over pieces, as the saturation above shows.)
TEST(Daemon, TheRealWaitSleepsTheSecondsAsked) {
  for (std::uint64_t seconds : {0, 1}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(sleep_seconds(seconds));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(seconds));
    EXPECT_LT(took, std::chrono::seconds(seconds) + std::chrono::milliseconds(500));
  }
}

}  // namespace
