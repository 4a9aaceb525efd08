// Several agents share the records and the log without a lock: no reader may see half a
// record, and no two log lines may mix.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "agent/activity_log.hpp"
#include "agent/config.hpp"
#include "agent/paths.hpp"
#include "support/agent_sandbox.hpp"
#include "support/temp_env.hpp"

namespace {

using testing_support::AgentHome;
using testing_support::read_file_bytes;

TEST(Concurrency, ReadersNeverSeeAHalfWrittenRecord) {
  AgentHome home;
  ASSERT_TRUE(save_config(AgentConfig{"start", std::nullopt, "u", std::nullopt}));
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      // A long token makes a torn write likely to be seen if writes were not atomic.
      save_config(AgentConfig{"id-" + std::to_string(i), "o", "u", std::string(20000, 'k')});
    }
    done = true;
  });
  int reads = 0;
  while (!done) {
    auto config = load_config();
    ASSERT_TRUE(config) << config.error().render();
    ++reads;
  }
  writer.join();
  EXPECT_GT(reads, 0);
}

// Agents that start together on a new machine must not each keep an identity of their own.
TEST(Concurrency, FirstRunsAgreeOnOneIdentity) {
  constexpr int kRounds = 30, kAgents = 12;
  for (int round = 0; round < kRounds; ++round) {
    AgentHome home;
    std::vector<std::string> ids(kAgents);
    std::atomic<int> ready = 0;
    std::vector<std::thread> agents;
    for (int i = 0; i < kAgents; ++i) {
      agents.emplace_back([&, i] {
        ++ready;
        while (ready < kAgents) std::this_thread::yield();
        auto config = load_config();
        ids[i] = config ? config->device_id : config.error().render();
      });
    }
    for (auto& agent : agents) agent.join();
    std::string stored = read_file_bytes(paths::config_path());
    for (const auto& id : ids) {
      ASSERT_NE(stored.find("\"device_id\": \"" + id + "\""), std::string::npos)
          << "round " << round << ": " << id << " is not the stored identity";
    }
  }
}

TEST(Concurrency, LogLinesOfConcurrentWritersStayWhole) {
  AgentHome home;
  constexpr int kWriters = 4, kLines = 200;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      for (int i = 0; i < kLines; ++i) append_log(std::string(4000, static_cast<char>('a' + w)));
    });
  }
  for (auto& writer : writers) writer.join();

  std::istringstream lines(read_file_bytes(paths::log_path()));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::string text = line.substr(line.find("] ") + 2);
    ASSERT_EQ(text.size(), 4000u) << "line " << count;
    ASSERT_EQ(text.find_first_not_of(text[0]), std::string::npos)
        << "line " << count << " is mixed";
  }
  EXPECT_EQ(count, kWriters * kLines);
}

}  // namespace
