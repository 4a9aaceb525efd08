// The console's handlers over its store, on both engines: SQLite in a temporary folder and the
// tests' own PostgreSQL (TARVIK_TEST_POSTGRES_URL, started by the test command). The same cases
// on both.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "server/agent_api.hpp"
#include "server/housekeeping.hpp"
#include "server/operator_api.hpp"
#include "server/secrets.hpp"
#include "server/store/migrations.hpp"
#include "server/store/store.hpp"
#include "support/temp_env.hpp"
#include "support/test_postgres.hpp"
#include "wire/records.hpp"

namespace {

using server::Answer;
using server::Call;

enum class EngineCase { Sqlite, Postgres };

std::string engine_name(const testing::TestParamInfo<EngineCase>& info) {
  return info.param == EngineCase::Sqlite ? "Sqlite" : "Postgres";
}

class ConsoleStore : public testing::TestWithParam<EngineCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(secrets::start());
    if (GetParam() == EngineCase::Sqlite) {
      url_ = "sqlite:" + (dir_.path() / "console.db").string();
    } else {
      auto given = testing_support::test_postgres_url();
      SKIP_WITHOUT_TEST_POSTGRES(given);
      url_ = *given;
      ASSERT_TRUE(testing_support::empty_test_postgres(url_)) << "each test on an empty database";
    }
    database_ = open();
    ASSERT_TRUE(store::migrate(*database_, now_));
    store_ = std::make_unique<store::Store>(*database_);
  }

  std::unique_ptr<store::Database> open() {
    auto database = store::open_database(url_);
    EXPECT_TRUE(database) << database.error().render();
    return database ? std::move(*database) : nullptr;
  }

  Call call(std::string peer = "203.0.113.7") { return Call{now_, std::move(peer)}; }

  // Registers `device` with `order`: the token issued, or "" when refused (with why in `said`).
  std::string register_device(const std::string& device, const std::string& order,
                              std::string* said = nullptr) {
    wire::RegisterRequest request{device, order, "PC-" + device, "windows", "x86_64", "0.2.0"};
    Answer answer = server::register_device(*store_, limit_, call(), wire::to_json(request));
    EXPECT_EQ(answer.status, 200) << answer.body;
    if (said != nullptr) *said = answer.body.value("message", "");
    return answer.body.value("ok", false) ? answer.body["device_token"].get<std::string>() : "";
  }

  Answer heartbeat(const std::string& device, const std::optional<std::string>& token,
                   const std::string& phase = "registered") {
    wire::HeartbeatRequest request{device, std::nullopt, token, phase, "", "0.2.0"};
    return server::heartbeat(*store_, settings_, call(), wire::to_json(request));
  }

  std::vector<std::string> delivered_ids(const Answer& answer) {
    std::vector<std::string> ids;
    for (const Json& command : answer.body.value("pending_commands", Json::array()))
      ids.push_back(command["id"].get<std::string>());
    return ids;
  }

  Answer ack(const std::string& device, const std::string& token, const std::string& id,
             bool ok = true) {
    return server::acknowledge(*store_, call(), id,
                               wire::to_json(wire::AckRequest{device, token, ok, "done"}));
  }

  std::int64_t queue(const std::string& device, const std::string& kind, Json payload = {}) {
    auto id = store_->queue_command(device, kind, to_compact_json(payload), {"ops", "local"}, now_);
    EXPECT_TRUE(id) << id.error().render();
    return id ? *id : 0;
  }

  std::string state_of(const std::string& device, std::int64_t id) {
    auto commands = store_->commands_of(device, settings_.answer_within, now_);
    EXPECT_TRUE(commands);
    for (const auto& command : *commands) {
      if (command.id == id) return command.state;
    }
    return "(none)";
  }

  testing_support::TempDir dir_;
  std::string url_;
  std::int64_t now_ = 1'800'000'000'000;
  std::unique_ptr<store::Database> database_;
  std::unique_ptr<store::Store> store_;
  server::RegistrationLimit limit_{1000};
  server::AgentSettings settings_;
};

TEST_P(ConsoleStore, MigrationsRunOnceAndANewerDatabaseIsRefused) {
  EXPECT_EQ(store::schema_version(*database_), store::latest_schema());
  EXPECT_TRUE(store::migrate(*database_, now_)) << "a second start changes nothing";
  ASSERT_TRUE(database_->exec("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)",
                              {store::latest_schema() + 1, now_}));
  auto refused = store::migrate(*database_, now_);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().render().find("made by a newer console"), std::string::npos)
      << refused.error().render();
}

TEST_P(ConsoleStore, AnOrderBindsOneDeviceUntilItCompletesOrIsReleased) {
  ASSERT_TRUE(store_->create_order("ORD-1", "a note", {"ops", "local"}, now_));
  EXPECT_FALSE(store_->create_order("ORD-1", "", {"ops", "local"}, now_)) << "codes are unique";
  std::string said;
  EXPECT_EQ(register_device("dev-x", "NOPE", &said), "");
  EXPECT_EQ(said, "unknown order code");

  std::string first = register_device("dev-a", "ORD-1");
  ASSERT_EQ(first.size(), 64u) << "32 random bytes";
  std::string again = register_device("dev-a", "ORD-1");
  ASSERT_FALSE(again.empty()) << "the same device again keeps its order";
  EXPECT_NE(again, first) << "with a new token";
  EXPECT_EQ(heartbeat("dev-a", first).status, 401) << "the old one is gone";
  EXPECT_EQ(heartbeat("dev-a", again).status, 200);

  EXPECT_EQ(register_device("dev-b", "ORD-1", &said), "");
  EXPECT_EQ(said, "order already bound to another device");
  // Reinstalled: the computer comes back with a new id once the bound one completed.
  EXPECT_EQ(heartbeat("dev-a", again, "completed").status, 200);
  EXPECT_FALSE(register_device("dev-b", "ORD-1").empty());
  auto orders = store_->orders({});
  ASSERT_TRUE(orders);
  EXPECT_EQ(orders->at(0).device_id, "dev-b");

  // An operator may set an order free; a cancelled one binds nothing.
  ASSERT_TRUE(store_->release_order("ORD-1", {"ops", "local"}, now_));
  EXPECT_FALSE(register_device("dev-c", "ORD-1").empty());
  ASSERT_TRUE(store_->create_order("ORD-2", "", {"ops", "local"}, now_));
  ASSERT_TRUE(store_->cancel_order("ORD-2", {"ops", "local"}, now_));
  EXPECT_EQ(register_device("dev-d", "ORD-2", &said), "");
  EXPECT_EQ(said, "unknown order code");
  EXPECT_FALSE(store_->cancel_order("ORD-1", {"ops", "local"}, now_)) << "a bound one stays";

  auto audit = store_->audit({});
  ASSERT_TRUE(audit);
  std::set<std::string> actions;
  for (const auto& entry : *audit) actions.insert(entry.action);
  EXPECT_EQ(actions, (std::set<std::string>{"order.create", "order.rebound", "order.release",
                                            "order.cancel"}));
}

// Without the right token nothing a device sends is stored.
TEST_P(ConsoleStore, TokensGuardEveryExchange) {
  ASSERT_TRUE(store_->create_order("ORD-1", "", {"ops", "local"}, now_));
  std::string token = register_device("dev-a", "ORD-1");
  std::string wrong(64, '0');
  struct Case {
    const char* why;
    std::string device;
    std::optional<std::string> token;
  } cases[] = {
      {"no token", "dev-a", std::nullopt},
      {"a wrong one", "dev-a", wrong},
      {"another device's id", "dev-zz", token},
      {"an empty one", "dev-a", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(heartbeat(c.device, c.token, "installing").status, 401);
    Answer reported = server::progress(
        *store_, call(),
        wire::to_json(wire::ProgressRequest{c.device, c.token, "pe", "installing", "", 50}));
    EXPECT_EQ(reported.status, 401);
    EXPECT_EQ(reported.body["message"], "unknown device or wrong token");
  }
  auto device = store_->device("dev-a");
  ASSERT_TRUE(device && *device);
  EXPECT_EQ((*device)->phase, "registered") << "nothing stored";
  auto timeline = store_->progress_of("dev-a", {});
  ASSERT_TRUE(timeline);
  EXPECT_TRUE(timeline->empty());

  ASSERT_TRUE(store_->revoke_device_token("dev-a", {"ops", "local"}, now_));
  EXPECT_EQ(heartbeat("dev-a", token).status, 401) << "revoked";
  std::string renewed = register_device("dev-a", "ORD-1");
  EXPECT_EQ(heartbeat("dev-a", renewed).status, 200) << "registering again issues a new one";
}

TEST_P(ConsoleStore, CommandsAreDeliveredOnceInOrderAndAnsweredOnce) {
  ASSERT_TRUE(store_->create_order("ORD-1", "", {"ops", "local"}, now_));
  ASSERT_TRUE(store_->create_order("ORD-2", "", {"ops", "local"}, now_));
  std::string token = register_device("dev-a", "ORD-1");
  std::string other = register_device("dev-b", "ORD-2");
  std::int64_t first = queue("dev-a", "info"), second = queue("dev-a", "status"),
               third = queue("dev-a", "install", Json{{"confirm_wipe", true}});
  Answer beat = heartbeat("dev-a", token);
  ASSERT_EQ(beat.status, 200);
  EXPECT_EQ(delivered_ids(beat),
            (std::vector<std::string>{std::to_string(first), std::to_string(second),
                                      std::to_string(third)}));
  EXPECT_EQ(beat.body["pending_commands"][2]["payload"], (Json{{"confirm_wipe", true}}));
  EXPECT_TRUE(delivered_ids(heartbeat("dev-a", token)).empty()) << "never twice";
  EXPECT_EQ(state_of("dev-a", first), "delivered");

  EXPECT_EQ(ack("dev-a", token, std::to_string(first)).status, 200);
  EXPECT_EQ(state_of("dev-a", first), "succeeded");
  EXPECT_EQ(ack("dev-a", token, std::to_string(first)).status, 409) << "a second answer";
  EXPECT_EQ(ack("dev-b", other, std::to_string(second)).status, 404) << "another device's";
  EXPECT_EQ(ack("dev-a", token, "999").status, 404) << "no such command";
  EXPECT_EQ(ack("dev-a", token, "x1").status, 404) << "no number";
  EXPECT_EQ(ack("dev-a", "nope", std::to_string(second)).status, 401);
  EXPECT_EQ(state_of("dev-a", second), "delivered") << "nothing changed by the refusals";
  EXPECT_EQ(ack("dev-a", token, std::to_string(second), false).status, 200);
  EXPECT_EQ(state_of("dev-a", second), "failed");

  // Cancelled while queued, it is never delivered; once delivered it cannot be.
  std::int64_t fourth = queue("dev-a", "info");
  auto cancelled = store_->cancel_command(fourth, {"ops", "local"}, now_);
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(*cancelled);
  EXPECT_TRUE(delivered_ids(heartbeat("dev-a", token)).empty());
  auto again = store_->cancel_command(third, {"ops", "local"}, now_);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

// Left without an answer past the time-out, a command says so, and is never delivered again on
// its own; a late answer is still taken.
TEST_P(ConsoleStore, ACommandWithoutAnAnswerSaysSo) {
  settings_.answer_within = 60'000;
  ASSERT_TRUE(store_->create_order("ORD-1", "", {"ops", "local"}, now_));
  std::string token = register_device("dev-a", "ORD-1");
  std::int64_t id = queue("dev-a", "install");
  ASSERT_EQ(delivered_ids(heartbeat("dev-a", token)).size(), 1u);
  now_ += 60'001;
  EXPECT_EQ(state_of("dev-a", id), "no_answer");
  EXPECT_TRUE(delivered_ids(heartbeat("dev-a", token)).empty());
  EXPECT_EQ(ack("dev-a", token, std::to_string(id)).status, 200) << "a late answer";
  EXPECT_EQ(state_of("dev-a", id), "succeeded");
}

// Two heartbeats of one device at the same instant, on connections of their own, while commands
// are queued: every command comes out of exactly one of them.
TEST_P(ConsoleStore, HeartbeatsAtOnceShareNoCommand) {
  ASSERT_TRUE(store_->create_order("ORD-1", "", {"ops", "local"}, now_));
  std::string token = register_device("dev-a", "ORD-1");
  constexpr int kCommands = 60, kBeaters = 4;
  std::atomic<bool> queued_all = false;
  std::vector<std::vector<std::string>> seen(kBeaters);
  std::vector<std::thread> beaters;
  for (int b = 0; b < kBeaters; ++b) {
    beaters.emplace_back([&, b] {
      auto database = open();
      ASSERT_NE(database, nullptr);
      store::Store own(*database);
      wire::HeartbeatRequest request{"dev-a", std::nullopt, token, "registered", "", "0.2.0"};
      for (int round = 0; round < 400 && !(queued_all && round > 0 && seen[b].size() > 1000);
           ++round) {
        Answer answer = server::heartbeat(own, settings_, Call{now_, "p"}, wire::to_json(request));
        if (answer.status != 200) continue;  // the database was busy: the next beat asks again
        for (const Json& command : answer.body["pending_commands"])
          seen[b].push_back(command["id"].get<std::string>());
        if (queued_all) break;
      }
    });
  }
  for (int i = 0; i < kCommands; ++i) queue("dev-a", "info");
  queued_all = true;
  for (auto& beater : beaters) beater.join();
  std::vector<std::string> last = delivered_ids(heartbeat("dev-a", token));
  std::multiset<std::string> all(last.begin(), last.end());
  for (const auto& ids : seen) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kCommands));
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(),
            static_cast<std::size_t>(kCommands))
      << "none twice";
  for (const auto& ids : seen) {
    EXPECT_TRUE(std::is_sorted(
        ids.begin(), ids.end(),
        [](const std::string& a, const std::string& b) { return std::stoll(a) < std::stoll(b); }))
        << "each heartbeat's in the order queued";
  }
}

TEST_P(ConsoleStore, ProgressIsKeptInTheTimelineAndReleasesAnswerTheUpdateCheck) {
  ASSERT_TRUE(store_->create_order("ORD-1", "", {"ops", "local"}, now_));
  std::string token = register_device("dev-a", "ORD-1");
  for (auto [phase, percent] : {std::pair{"pe_running", std::optional<std::uint32_t>()},
                                std::pair{"applying_image", std::optional<std::uint32_t>(40)}}) {
    Answer answer = server::progress(
        *store_, call(),
        wire::to_json(wire::ProgressRequest{"dev-a", token, "pe", phase, "应用镜像", percent}));
    EXPECT_EQ(answer.status, 200) << answer.body;
  }
  auto timeline = store_->progress_of("dev-a", {});
  ASSERT_TRUE(timeline);
  ASSERT_EQ(timeline->size(), 2u);
  EXPECT_EQ(timeline->at(1).percent, 40);
  EXPECT_EQ(timeline->at(1).message, "应用镜像");
  auto device = store_->device("dev-a");
  EXPECT_EQ((*device)->phase, "applying_image");

  Answer none = server::client_release(*store_);
  EXPECT_EQ(none.body["version"], "0.0.0") << "none published: nothing is newer";
  ASSERT_TRUE(store_->publish_release({"0.3.0", "https://example.invalid/d", "新", now_, "ops"},
                                      {"ops", "local"}));
  Answer latest = server::client_release(*store_);
  EXPECT_EQ(latest.body,
            (Json{{"version", "0.3.0"}, {"url", "https://example.invalid/d"}, {"notes", "新"}}));
}

// With the last-seen times batched, a heartbeat that says nothing new writes nothing of the
// device; one with a new phase writes it at once; the batch moves no time back. Old progress goes
// a batch at a time.
TEST_P(ConsoleStore, LastSeenTimesInBatchesAndOldProgressInSmallOnes) {
  ASSERT_TRUE(store_->create_order("ORD-1", "", {"ops", "local"}, now_));
  std::string token = register_device("dev-a", "ORD-1");
  auto last_seen = [&] { return (*store_->device("dev-a"))->last_seen.value_or(0); };
  auto phase = [&] { return (*store_->device("dev-a"))->phase; };
  server::LastSeenBatch batch;
  settings_.last_seen = &batch;
  std::int64_t registered = last_seen();
  now_ += 1000;
  EXPECT_EQ(heartbeat("dev-a", token, "registered").status, 200);
  EXPECT_EQ(last_seen(), registered) << "left to the batch";
  now_ += 1000;
  EXPECT_EQ(heartbeat("dev-a", token, "image_pulling").status, 200);
  EXPECT_EQ(phase(), "image_pulling") << "a new phase is written before the answer";
  EXPECT_EQ(last_seen(), now_);
  auto taken = batch.take();
  ASSERT_EQ(taken.size(), 1u) << "one entry a device, its latest time";
  EXPECT_EQ(taken[0], std::pair(std::string("dev-a"), now_));
  ASSERT_TRUE(store_->write_last_seen({{"dev-a", now_ - 5000}, {"unknown", now_}}));
  EXPECT_EQ(last_seen(), now_) << "never moved back";
  ASSERT_TRUE(store_->write_last_seen({{"dev-a", now_ + 7}}));
  EXPECT_EQ(last_seen(), now_ + 7);

  for (int i = 0; i < 5; ++i) {
    now_ += 1000;
    EXPECT_EQ(server::progress(*store_, call(),
                               wire::to_json(wire::ProgressRequest{"dev-a", token, "pe",
                                                                   "pe_running", "", std::nullopt}))
                  .status,
              200);
  }
  struct Case {
    const char* why;
    std::int64_t before;
    std::size_t most;
    std::int64_t removed;
  } cases[] = {
      {"none older", now_ - 10'000, 2, 0},
      {"two of the three older, the oldest first", now_ - 1500, 2, 2},
      {"the last older one", now_ - 1500, 2, 1},
      {"then none", now_ - 1500, 2, 0},
  };
  for (const Case& c : cases) {
    auto removed = store_->remove_progress_before(c.before, c.most);
    ASSERT_TRUE(removed) << c.why;
    EXPECT_EQ(*removed, c.removed) << c.why;
  }
  EXPECT_EQ(store_->progress_of("dev-a", {})->size(), 2u) << "the newer two stay";
}

// What a caller gets wrong is a 4xx with a reason, and stores nothing.
TEST_P(ConsoleStore, BadRequestsAreRefusedWithAReason) {
  ASSERT_TRUE(store_->create_order("ORD-1", "", {"ops", "local"}, now_));
  std::string token = register_device("dev-a", "ORD-1");
  struct Case {
    const char* why;
    Json body;
    int status;
  } beats[] = {
      {"an unknown phase", Json{{"device_id", "dev-a"}, {"device_token", token}, {"phase", "x"}},
       400},
      {"a message of 4097 bytes",
       Json{{"device_id", "dev-a"},
            {"device_token", token},
            {"phase", "idle"},
            {"message", std::string(4097, 'm')}},
       400},
      {"a message of 4096 bytes",
       Json{{"device_id", "dev-a"},
            {"device_token", token},
            {"phase", "idle"},
            {"message", std::string(4096, 'm')}},
       200},
      {"a number for the phase",
       Json{{"device_id", "dev-a"}, {"device_token", token}, {"phase", 3}}, 400},
  };
  for (const Case& c : beats) {
    Answer answer = server::heartbeat(*store_, settings_, call(), c.body);
    EXPECT_EQ(answer.status, c.status) << c.why;
    if (c.status != 200) EXPECT_FALSE(answer.body.value("message", "").empty()) << c.why;
  }
  Answer slash = server::register_device(
      *store_, limit_, call(),
      wire::to_json(wire::RegisterRequest{"../x", "ORD-1", "h", "windows", "x86_64", "1"}));
  EXPECT_EQ(slash.status, 400);
  Answer percent = server::progress(
      *store_, call(), wire::to_json(wire::ProgressRequest{"dev-a", token, "pe", "idle", "", 101}));
  EXPECT_EQ(percent.status, 400);

  server::RegistrationLimit tight(2);
  wire::RegisterRequest request{"dev-q", "ORD-9", "h", "windows", "x86_64", "1"};
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(server::register_device(*store_, tight, call(), wire::to_json(request)).status, 200);
  EXPECT_EQ(server::register_device(*store_, tight, call(), wire::to_json(request)).status, 429)
      << "a burst, then a wait";
  EXPECT_EQ(
      server::register_device(*store_, tight, call("198.51.100.1"), wire::to_json(request)).status,
      200)
      << "per address";
}

// The operators' API: a token for each call, its role for what it may change.
TEST_P(ConsoleStore, OperatorsActWithinTheirRoles) {
  store::Actor cli{"cli", "local"};
  for (auto [name, role] : {std::pair{"ann", "admin"}, std::pair{"vic", "viewer"}}) {
    auto hashed = secrets::hash_password("correct horse battery");
    ASSERT_TRUE(hashed);
    ASSERT_TRUE(store_->add_operator({name, role, *hashed}, cli, now_));
  }
  std::string admin = secrets::new_token(), viewer = secrets::new_token(),
              old = secrets::new_token();
  ASSERT_TRUE(
      store_->add_api_token("ann", "admin", secrets::token_hash(admin), now_ + 1000, cli, now_));
  ASSERT_TRUE(
      store_->add_api_token("vic", "viewer", secrets::token_hash(viewer), now_ + 1000, cli, now_));
  ASSERT_TRUE(store_->add_api_token("ann", "admin", secrets::token_hash(old), now_, cli, now_));
  auto as = [&](const std::string& token, server::OperatorRequest request) {
    auto caller = server::authenticate(*store_, call(), token);
    if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
    return server::operator_call(*store_, settings_, call(), std::get<server::Caller>(caller),
                                 request);
  };
  EXPECT_EQ(as(old, {"GET", "/devices", {}, {}}).status, 401) << "expired";
  EXPECT_EQ(as("", {"GET", "/devices", {}, {}}).status, 401);
  EXPECT_EQ(as(viewer, {"GET", "/orders", {}, {}}).status, 200);
  EXPECT_EQ(as(viewer, {"POST", "/orders", {}, Json{{"count", 2}}}).status, 403);
  Answer made = as(admin, {"POST", "/orders", {}, Json{{"count", 2}, {"note", "批次"}}});
  ASSERT_EQ(made.status, 200) << made.body;
  ASSERT_EQ(made.body["codes"].size(), 2u);
  std::string code = made.body["codes"][0];
  EXPECT_EQ(code.size(), 12u);

  std::string token = register_device("dev-a", code);
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(as(admin, {"POST", "/devices/dev-a/commands", {}, Json{{"kind", "reboot"}}}).status,
            400);
  EXPECT_EQ(as(admin, {"POST",
                       "/devices/dev-a/commands",
                       {},
                       Json{{"kind", "image_pull"}, {"payload", {{"connections", 99}}}}})
                .status,
            400)
      << "checked as the agent reads it";
  EXPECT_EQ(as(admin, {"POST", "/devices/nobody/commands", {}, Json{{"kind", "info"}}}).status,
            404);
  Answer queued = as(admin, {"POST", "/devices/dev-a/commands", {}, Json{{"kind", "info"}}});
  ASSERT_EQ(queued.status, 200) << queued.body;
  Answer shown = as(viewer, {"GET", "/devices/dev-a", {}, {}});
  ASSERT_EQ(shown.status, 200);
  EXPECT_EQ(shown.body["commands"][0]["state"], "queued");
  EXPECT_EQ(shown.body["device"]["online"], true);
  EXPECT_EQ(as(viewer, {"GET", "/devices", {{"limit", "1001"}}, {}}).status, 400);
  EXPECT_EQ(as(admin, {"POST", "/releases", {}, Json{{"version", "1"}, {"url", "ftp://x"}}}).status,
            400);
  EXPECT_EQ(as(admin, {"POST",
                       "/releases",
                       {},
                       Json{{"version", "0.3.0"}, {"url", "https://example.invalid/d"}}})
                .status,
            200);
  Answer audit = as(viewer, {"GET", "/audit", {}, {}});
  ASSERT_EQ(audit.status, 200);
  std::string last_actor = audit.body["audit"].back()["actor"];
  EXPECT_EQ(last_actor, "ann") << "who did it, from where";
  EXPECT_EQ(audit.body["audit"].back()["peer"], "203.0.113.7");
}

INSTANTIATE_TEST_SUITE_P(Engines, ConsoleStore,
                         testing::Values(EngineCase::Sqlite, EngineCase::Postgres), engine_name);

}  // namespace
