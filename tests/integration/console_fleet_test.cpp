// Two console instances on one PostgreSQL behind nginx (round robin), as a fleet runs them: 200
// agents heartbeating at once (each twice over, so that two heartbeats of one device meet at two
// instances) while commands are queued for them get each command exactly once and acknowledge it
// once; one instance killed with SIGKILL mid-load loses nothing it answered,
// the agents go on through the other, and the killed one, started again, rejoins.

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/clock.hpp"
#include "server/secrets.hpp"
#include "server/store/migrations.hpp"
#include "server/store/store.hpp"
#include "support/console_process.hpp"
#include "support/nginx_proxy.hpp"
#include "support/temp_env.hpp"
#include "support/test_postgres.hpp"
#include "wire/endpoints.hpp"
#include "wire/records.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::ConsoleProcess;
using testing_support::NginxProxy;

constexpr int kAgents = 200;
constexpr int kCommandsPerRound = 600;

// What the simulated agents saw: each command delivered to them (with how often), each
// acknowledgement answered 200, and which instance answered each heartbeat.
struct Seen {
  std::mutex mutex;
  std::map<std::int64_t, int> delivered;
  std::set<std::int64_t> acknowledged;
  // Acknowledged by an earlier try whose answer the kill cut off: the store says so (409).
  std::set<std::int64_t> acknowledged_before;
  std::map<std::string, std::int64_t> answers_by_instance;
  std::int64_t failed_requests = 0;
};

// One agent: heartbeats every 100 ms through the proxy; each command it gets is acknowledged,
// again at the next round while the answer is not 200.
void run_agent(const std::string& base, const std::string& device, const std::string& token,
               const std::atomic<bool>& stop, Seen& seen) {
  httplib::Client client(base);
  // An answer is waited for long enough that a loaded machine's slow one still arrives: a
  // command in an answer that never arrives is delivered all the same, and lost to the agent.
  client.set_connection_timeout(2, 0);
  client.set_read_timeout(30, 0);
  std::vector<std::int64_t> unacknowledged;
  while (!stop.load()) {
    wire::HeartbeatRequest beat{device, std::nullopt, token, "registered", "", "0.2.0"};
    auto got = client.Post(std::string(wire::kHeartbeatPath), to_compact_json(wire::to_json(beat)),
                           "application/json");
    if (got && got->status == 200) {
      auto answer = wire::read_heartbeat_answer(got->body);
      std::lock_guard lock(seen.mutex);
      seen.answers_by_instance[got->get_header_value("X-Tarvik-Instance")] += 1;
      if (answer) {
        for (const auto& command : answer->pending_commands) {
          std::int64_t id = std::stoll(command.id);
          seen.delivered[id] += 1;
          unacknowledged.push_back(id);
        }
      }
    } else {
      std::lock_guard lock(seen.mutex);
      ++seen.failed_requests;
    }
    std::vector<std::int64_t> still;
    for (std::int64_t id : unacknowledged) {
      wire::AckRequest ack{device, token, true, "done"};
      auto answered = client.Post(wire::ack_path(std::to_string(id)),
                                  to_compact_json(wire::to_json(ack)), "application/json");
      if (answered && answered->status == 200) {
        std::lock_guard lock(seen.mutex);
        seen.acknowledged.insert(id);
      } else if (answered && answered->status == 409) {
        std::lock_guard lock(seen.mutex);
        seen.acknowledged_before.insert(id);
      } else {
        still.push_back(id);
      }
    }
    unacknowledged = std::move(still);
    std::this_thread::sleep_for(100ms);
  }
}

class ConsoleFleet : public testing::Test {
 protected:
  void SetUp() override {
    auto url = testing_support::test_postgres_url();
    SKIP_WITHOUT_TEST_POSTGRES(url);
    ASSERT_TRUE(secrets::start());
    url_ = *url;
    ASSERT_TRUE(testing_support::empty_test_postgres(url_));
    auto database = store::open_database(url_);
    ASSERT_TRUE(database);
    ASSERT_TRUE(store::migrate(**database, now_unix_ms()));
    database_ = std::move(*database);
    store_ = std::make_unique<store::Store>(*database_);
  }

  // Queues `count` commands, spread over the devices; their ids.
  std::vector<std::int64_t> queue(int count) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < count; ++i) {
      auto id = store_->queue_command(devices_[static_cast<std::size_t>(i % kAgents)].first, "info",
                                      "{}", {"ops", "local"}, now_unix_ms());
      EXPECT_TRUE(id);
      if (id) ids.push_back(*id);
    }
    return ids;
  }

  std::string state_of(std::int64_t id) {
    auto rows = database_->query("SELECT state FROM commands WHERE id = $1", {id});
    return rows && !rows->empty() ? rows->front().text(0) : "(none)";
  }

  std::string url_;
  std::unique_ptr<store::Database> database_;
  std::unique_ptr<store::Store> store_;
  std::vector<std::pair<std::string, std::string>> devices_;  // id, token
};

// Waits, at most `limit`, until `done` holds.
template <class Done>
bool wait_until(Done done, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST_F(ConsoleFleet, TwoInstancesBehindNginxDeliverOnceAndSurviveAKill) {
  for (int i = 0; i < kAgents; ++i) {
    std::string device = "fleet-" + std::to_string(i), order = "ORD-" + std::to_string(i);
    std::string token = secrets::new_token();
    ASSERT_TRUE(store_->create_order(order, "", {"ops", "local"}, now_unix_ms()));
    ASSERT_TRUE(store_->register_device({device, order, device, "windows", "x86_64", "0.2.0"},
                                        secrets::token_hash(token), now_unix_ms()));
    devices_.emplace_back(device, token);
  }
  std::optional<ConsoleProcess> a(std::in_place, url_,
                                  std::vector<std::string>{"--instance", "a", "--behind-proxy"});
  ConsoleProcess b(url_, {"--instance", "b", "--behind-proxy"});
  ASSERT_TRUE(a->started() && b.started()) << a->output() << b.output();
  std::string a_listen = a->base().substr(std::string("http://").size());
  NginxProxy proxy({a_listen, b.base().substr(std::string("http://").size())});
  ASSERT_TRUE(proxy.started()) << proxy.error_log();

  Seen seen;
  // The agents end with the test, however it ends.
  struct Agents {
    std::atomic<bool> stop = false;
    std::vector<std::thread> threads;
    void end() {
      stop = true;
      for (std::thread& thread : threads) {
        if (thread.joinable()) thread.join();
      }
    }
    ~Agents() { end(); }
  } agents;
  // Two of each, so that two instances often answer two heartbeats of one device at once.
  for (const auto& [device, token] : devices_) {
    for (int twin = 0; twin < 2; ++twin) {
      agents.threads.emplace_back(run_agent, proxy.base(), device, token, std::cref(agents.stop),
                                  std::ref(seen));
    }
  }
  auto all_acknowledged = [&](const std::vector<std::int64_t>& ids) {
    std::lock_guard lock(seen.mutex);
    for (std::int64_t id : ids) {
      if (!seen.acknowledged.contains(id)) return false;
    }
    return true;
  };

  // Round one: every command delivered once, acknowledged once, by both instances.
  std::vector<std::int64_t> first = queue(kCommandsPerRound);
  ASSERT_TRUE(wait_until([&] { return all_acknowledged(first); }, 90s)) << [&] {
    std::lock_guard lock(seen.mutex);
    std::string said = std::to_string(seen.failed_requests) + " requests failed;";
    for (std::int64_t id : first) {
      if (!seen.acknowledged.contains(id))
        said += " " + std::to_string(id) + " seen " + std::to_string(seen.delivered[id]) +
                " times, " + state_of(id) + ";";
    }
    return said + "\n" + proxy.error_log();
  }();
  {
    std::lock_guard lock(seen.mutex);
    for (std::int64_t id : first) EXPECT_EQ(seen.delivered[id], 1) << "command " << id;
    EXPECT_GT(seen.answers_by_instance["a"], 0);
    EXPECT_GT(seen.answers_by_instance["b"], 0) << "round robin";
  }
  for (std::int64_t id : first) EXPECT_EQ(state_of(id), "succeeded") << id;

  // Round two, with instance a killed in the middle of it.
  std::vector<std::int64_t> second = queue(kCommandsPerRound);
  std::int64_t b_before = 0;
  {
    std::lock_guard lock(seen.mutex);
    b_before = seen.answers_by_instance["b"];
  }
  a->kill();
  a.reset();
  std::int64_t a_after_kill = 0;
  {
    std::lock_guard lock(seen.mutex);
    a_after_kill = seen.answers_by_instance["a"];
  }
  EXPECT_TRUE(wait_until(
      [&] {
        std::lock_guard lock(seen.mutex);
        return seen.answers_by_instance["b"] > b_before + 2 * kAgents;
      },
      30s))
      << "the agents go on through the other";
  a.emplace(url_, std::vector<std::string>{"--instance", "a", "--behind-proxy"}, a_listen);
  ASSERT_TRUE(a->started()) << a->output();
  EXPECT_TRUE(wait_until(
      [&] {
        std::lock_guard lock(seen.mutex);
        return seen.answers_by_instance["a"] > a_after_kill + kAgents;
      },
      30s))
      << "started again, it rejoins";
  // Each command is now acknowledged, or it was taken by an answer the kill cut off (delivered
  // in the store, never seen by its agent).
  auto settled = [&] {
    std::map<std::int64_t, int> delivered;
    std::set<std::int64_t> acknowledged;
    {
      std::lock_guard lock(seen.mutex);
      delivered = seen.delivered;
      acknowledged = seen.acknowledged;
      acknowledged.insert(seen.acknowledged_before.begin(), seen.acknowledged_before.end());
    }
    for (std::int64_t id : second) {
      if (acknowledged.contains(id)) continue;
      if (delivered.contains(id) || state_of(id) == "queued") return false;
    }
    return true;
  };
  EXPECT_TRUE(wait_until(settled, 90s));
  agents.end();

  std::lock_guard lock(seen.mutex);
  for (const auto& [id, times] : seen.delivered) EXPECT_EQ(times, 1) << "command " << id;
  // Nothing answered is lost: what an agent got is delivered in the store, what it heard
  // acknowledged is succeeded there.
  for (std::int64_t id : second) {
    std::string state = state_of(id);
    if (seen.acknowledged.contains(id) || seen.acknowledged_before.contains(id)) {
      EXPECT_EQ(state, "succeeded") << id;
    } else {
      EXPECT_FALSE(seen.delivered.contains(id)) << id << " was seen but never acknowledged";
      EXPECT_EQ(state, "delivered") << id << ": taken by an answer that never arrived";
    }
  }
}

}  // namespace
