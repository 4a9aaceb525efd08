// The real console under faults, on both engines: killed with SIGKILL in the middle of a burst
// of heartbeats and acknowledgements, it has lost nothing it answered; and on PostgreSQL, a
// database that goes away and comes back makes requests fail with 503 meanwhile, and the
// console serves again without a restart of its own.

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "server/secrets.hpp"
#include "server/store/migrations.hpp"
#include "server/store/store.hpp"
#include "support/console_process.hpp"
#include "support/process.hpp"
#include "support/temp_env.hpp"
#include "support/test_postgres.hpp"
#include "wire/endpoints.hpp"
#include "wire/records.hpp"

namespace {

using testing_support::ConsoleProcess;

using testing_support::test_postgres_url;

// An empty database of the engine's.
std::string fresh_database(bool postgres, const std::filesystem::path& dir) {
  if (!postgres) return "sqlite:" + (dir / "console.db").string();
  std::string url = *test_postgres_url();
  EXPECT_TRUE(testing_support::empty_test_postgres(url));
  return url;
}

struct Device {
  std::string id, token;
};

int post(httplib::Client& client, const std::string& path, const Json& body, Json* answer) {
  auto got = client.Post(path, to_compact_json(body), "application/json");
  if (!got) return -1;
  if (answer != nullptr) *answer = parse_json(got->body).value_or(Json());
  return got->status;
}

class ConsoleFaults : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) SKIP_WITHOUT_TEST_POSTGRES(test_postgres_url());
    ASSERT_TRUE(secrets::start());
  }
  testing_support::TempDir dir_;
};

TEST_P(ConsoleFaults, KilledMidBurstItLosesNothingItAnswered) {
  std::string database = fresh_database(GetParam(), dir_.path());
  std::optional<ConsoleProcess> console(std::in_place, database);
  ASSERT_TRUE(console->started()) << console->output();
  constexpr int kDevices = 8, kCommandsEach = 30;
  ASSERT_EQ(console->command({"order", "add", "--count", std::to_string(kDevices)}).exit_status, 0);
  auto listed = console->command({"orders"});
  Json orders = Json::parse(listed.out)["orders"];
  std::vector<Device> devices;
  {
    httplib::Client client(console->base());
    for (int i = 0; i < kDevices; ++i) {
      Json answer;
      wire::RegisterRequest request{
          "dev-" + std::to_string(i), orders[i]["code"], "h", "windows", "x86_64", "0.2.0"};
      ASSERT_EQ(post(client, std::string(wire::kRegisterPath), wire::to_json(request), &answer),
                200);
      devices.push_back({request.device_id, answer["device_token"]});
    }
  }
  {
    auto opened = store::open_database(database);
    ASSERT_TRUE(opened);
    store::Store records(**opened);
    for (const Device& device : devices) {
      for (int c = 0; c < kCommandsEach; ++c)
        ASSERT_TRUE(records.queue_command(device.id, "info", "{}", {"ops", "local"}, 0));
    }
  }

  // Each device's worker heartbeats and acknowledges what it gets, noting what was answered.
  std::mutex noted;
  std::set<std::string> delivered, acknowledged;
  std::atomic<bool> killed = false;
  std::vector<std::thread> workers;
  for (const Device& device : devices) {
    workers.emplace_back([&, device] {
      httplib::Client client(console->base());
      client.set_connection_timeout(std::chrono::seconds(2));
      client.set_read_timeout(std::chrono::seconds(5));
      for (int round = 0; round < 500 && !killed; ++round) {
        Json answer;
        wire::HeartbeatRequest beat{device.id,    std::nullopt, device.token,
                                    "registered", "",           "0.2.0"};
        if (post(client, std::string(wire::kHeartbeatPath), wire::to_json(beat), &answer) != 200)
          continue;
        for (const Json& command : answer["pending_commands"]) {
          std::string id = command["id"];
          {
            std::lock_guard lock(noted);
            delivered.insert(id);
          }
          wire::AckRequest ack{device.id, device.token, true, "ran " + id};
          if (post(client, wire::ack_path(id), wire::to_json(ack), nullptr) == 200) {
            std::lock_guard lock(noted);
            acknowledged.insert(id);
          }
        }
      }
    });
  }
  // Mid-burst: once some answers came, and while more are on their way.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(noted);
      if (acknowledged.size() >= 20) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  console->kill();
  killed = true;
  for (auto& worker : workers) worker.join();
  ASSERT_FALSE(acknowledged.empty()) << "the burst had begun";

  auto opened = store::open_database(database);
  ASSERT_TRUE(opened);
  store::Store records(**opened);
  std::map<std::string, std::string> states;
  for (const Device& device : devices) {
    auto commands = records.commands_of(device.id, 3'600'000, 0);
    ASSERT_TRUE(commands);
    for (const auto& command : *commands) states[std::to_string(command.id)] = command.state;
  }
  for (const std::string& id : delivered) EXPECT_NE(states[id], "queued") << id << " was delivered";
  for (const std::string& id : acknowledged) EXPECT_EQ(states[id], "succeeded") << id;

  // Started again on the same database, it goes on.
  console.reset();
  console.emplace(database);
  ASSERT_TRUE(console->started()) << console->output();
  httplib::Client client(console->base());
  wire::HeartbeatRequest beat{devices[0].id, std::nullopt, devices[0].token, "registered", "", "1"};
  EXPECT_EQ(post(client, std::string(wire::kHeartbeatPath), wire::to_json(beat), nullptr), 200);
}

// PostgreSQL stopped under the console, then started again.
TEST(ConsolePostgres, ADatabaseThatGoesAwayIs503UntilItComesBack) {
  auto url = test_postgres_url();
  const char* dir = std::getenv("TARVIK_TEST_POSTGRES_DIR");
  if (!url || dir == nullptr) {
    if (testing_support::postgres_required()) FAIL() << "no PostgreSQL given";
    GTEST_SKIP() << "TARVIK_TEST_POSTGRES_URL and TARVIK_TEST_POSTGRES_DIR are not set";
  }
  ASSERT_TRUE(secrets::start());
  testing_support::TempDir scratch;
  std::string database = fresh_database(true, scratch.path());
  ConsoleProcess console(database);
  ASSERT_TRUE(console.started()) << console.output();
  httplib::Client client(console.base());
  auto release = [&] {
    auto got = client.Get(std::string(wire::kClientReleasePath));
    return got ? got->status : -1;
  };
  ASSERT_EQ(release(), 200);
  auto script = std::string(TARVIK_SOURCE_DIR) + "/tests/support/postgres.sh";
  testing_support::ProcessOptions options;
  options.env = {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}};
  ASSERT_EQ(testing_support::run_process({"/bin/bash", script, "pause", dir}, options).exit_status,
            0);
  EXPECT_EQ(release(), 503) << "said, not crashed";
  ASSERT_EQ(testing_support::run_process({"/bin/bash", script, "resume", dir}, options).exit_status,
            0);
  int status = -1;
  for (int i = 0; i < 100 && status != 200; ++i) {
    status = release();
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status, 200) << "back without a restart";
}

// Consoles started at one instant on a new database: one migrates, the others wait for it and
// find the work done; every one serves, and every step was applied once.
TEST(ConsolePostgres, InstancesStartingTogetherMigrateOnce) {
  SKIP_WITHOUT_TEST_POSTGRES(test_postgres_url());
  testing_support::TempDir scratch;
  std::string database = fresh_database(true, scratch.path());
  std::vector<std::optional<ConsoleProcess>> consoles(3);
  std::vector<std::thread> starting;
  for (auto& console : consoles)
    starting.emplace_back([&console, &database] { console.emplace(database); });
  for (std::thread& thread : starting) thread.join();
  for (auto& console : consoles) EXPECT_TRUE(console->started()) << console->output();
  auto opened = store::open_database(database);
  ASSERT_TRUE(opened);
  auto steps = (*opened)->query(
      "SELECT COUNT(*), COUNT(DISTINCT version), MAX(version) FROM schema_migrations", {});
  ASSERT_TRUE(steps);
  EXPECT_EQ(steps->front().integer(0), store::latest_schema());
  EXPECT_EQ(steps->front().integer(1), store::latest_schema());
  EXPECT_EQ(steps->front().integer(2), store::latest_schema());
}

INSTANTIATE_TEST_SUITE_P(Engines, ConsoleFaults, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Postgres" : "Sqlite";
                         });

}  // namespace

namespace {

// The console's command line: what it takes from where, and its exit statuses.
TEST(ConsoleCommandLine, AccountsTokensAndCommandsWithTheirExitStatuses) {
  testing_support::TempDir dir;
  ConsoleProcess console("sqlite:" + (dir.path() / "console.db").string());
  ASSERT_TRUE(console.started()) << console.output();
  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::optional<std::string> input;
    int status;
    std::string says;  // in standard error, or output for a success
  } cases[] = {
      {"no password at all",
       {"user", "add", "ann", "--role", "admin"},
       std::nullopt,
       1,
       "no password"},
      {"a password of 9 characters",
       {"user", "add", "ann", "--role", "admin"},
       "123456789\n",
       1,
       "at least 10"},
      {"a password of 10", {"user", "add", "ann", "--role", "admin"}, "1234567890\n", 0, "added"},
      {"the same name again",
       {"user", "add", "ann", "--role", "viewer"},
       "1234567890\n",
       1,
       "exists"},
      {"an unknown role", {"user", "add", "bob", "--role", "root"}, "1234567890\n", 2, "root"},
      {"a viewer", {"user", "add", "vic", "--role", "viewer"}, "abcdefghijk\n", 0, "added"},
      {"a token above its operator",
       {"token", "add", "vic", "--role", "admin"},
       std::nullopt,
       1,
       "role or less"},
      {"a token for nobody", {"token", "add", "nobody"}, std::nullopt, 1, "no operator nobody"},
      {"a command for nobody",
       {"queue", "--device", "x", "--kind", "info"},
       std::nullopt,
       1,
       "unknown device"},
      {"a payload that is no JSON",
       {"queue", "--device", "x", "--kind", "info", "--payload", "{"},
       std::nullopt,
       1,
       "no JSON"},
      {"no device", {"queue", "--kind", "info"}, std::nullopt, 2, "--device"},
      {"no such token", {"token", "revoke", "99"}, std::nullopt, 1, "unknown token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto result = console.command(c.args, c.input);
    EXPECT_EQ(result.exit_status, c.status) << result.out << result.err;
    EXPECT_NE((c.status == 0 ? result.out : result.err).find(c.says), std::string::npos)
        << result.out << result.err;
  }
  auto token = console.command({"token", "add", "ann"});
  ASSERT_EQ(token.exit_status, 0) << token.err;
  EXPECT_EQ(token.out.size(), 65u) << "64 hex digits and a line break";
  auto database = store::open_database(console.database());
  ASSERT_TRUE(database);
  auto stored = (*database)->query("SELECT password_hash FROM operators WHERE name = 'ann'", {});
  ASSERT_TRUE(stored && !stored->empty());
  EXPECT_TRUE(stored->front().text(0).starts_with("$argon2id$")) << "kept only as Argon2id";
  EXPECT_EQ(console.command({"token", "revoke", "1"}).exit_status, 0);
  httplib::Client client(console.base());
  auto refused =
      client.Get("/api/operator/orders", {{"Authorization", "Bearer " + token.out.substr(0, 64)}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401) << "revoked";
}

}  // namespace

namespace {

// Beyond this machine only with TLS (or a proxy in front): a console that would send device
// tokens in the clear does not start; with a certificate it speaks HTTPS only.
TEST(ConsoleCommandLine, BeyondLoopbackOnlyWithTls) {
  testing_support::TempDir dir;
  const std::string database = "sqlite:" + (dir.path() / "console.db").string();
  testing_support::ProcessOptions options;
  options.env = {{"PATH", "/usr/bin:/bin"}};
  auto clear = testing_support::run_process(
      {ConsoleProcess::program(), "serve", "--listen", "0.0.0.0:0", "--database", database},
      options);
  EXPECT_EQ(clear.exit_status, 1);
  EXPECT_NE(clear.err.find("in the clear"), std::string::npos) << clear.err;

  auto made = testing_support::run_process(
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
       "/CN=127.0.0.1", "-keyout", (dir.path() / "key.pem").string(), "-out",
       (dir.path() / "cert.pem").string()},
      options);
  ASSERT_EQ(made.exit_status, 0) << made.err;
  ConsoleProcess tls(database, {"--tls-cert", (dir.path() / "cert.pem").string(), "--tls-key",
                                (dir.path() / "key.pem").string()});
  ASSERT_TRUE(tls.started()) << tls.output();
  ASSERT_TRUE(tls.base().starts_with("https://")) << tls.base();
  std::string check =
      "import ssl, sys, urllib.request\n"
      "context = ssl.create_default_context(cafile=sys.argv[2])\n"
      "context.check_hostname = False\n"
      "print(urllib.request.urlopen(sys.argv[1], context=context).read().decode())\n";
  auto fetched = testing_support::run_process(
      {"/usr/bin/python3", "-c", check, tls.url(std::string(wire::kClientReleasePath)),
       (dir.path() / "cert.pem").string()},
      options);
  EXPECT_EQ(fetched.exit_status, 0) << fetched.err;
  EXPECT_NE(fetched.out.find("\"version\":\"0.0.0\""), std::string::npos) << fetched.out;
  httplib::Client plain("http://" + tls.base().substr(8));
  plain.set_read_timeout(std::chrono::seconds(5));
  auto answered = plain.Get(std::string(wire::kClientReleasePath));
  EXPECT_TRUE(!answered || answered->status != 200) << "no plain HTTP on it";
}

}  // namespace

namespace {

// What a caller may send is bounded, and a body past a bound is refused with a reason.
TEST(ConsoleHttp, LimitsOnWhatACallerSends) {
  testing_support::TempDir dir;
  ConsoleProcess console("sqlite:" + (dir.path() / "console.db").string());
  ASSERT_TRUE(console.started()) << console.output();
  httplib::Client client(console.base());
  // A body of exactly 64 KiB is read (and refused for what it holds); one byte more is not.
  auto padded = [](std::size_t size) {
    std::string body = R"({"device_id":"d","pad":")";
    body += std::string(size - body.size() - 2, 'x');
    return body + "\"}";
  };
  struct Case {
    const char* why;
    std::string path;
    std::string body;
    int status;
  } cases[] = {
      {"64 KiB to an agent's endpoint", std::string(wire::kHeartbeatPath), padded(64 * 1024), 401},
      {"one byte more", std::string(wire::kHeartbeatPath), padded(64 * 1024 + 1), 413},
      {"no JSON", std::string(wire::kProgressPath), "{", 400},
      {"an empty body", std::string(wire::kRegisterPath), "", 400},
      {"past the 1 MiB any request may bring", "/api/operator/orders", padded(1024 * 1024 + 1),
       413},
  };
  for (const Case& c : cases) {
    auto answer = client.Post(c.path, c.body, "application/json");
    ASSERT_TRUE(answer) << c.why;
    EXPECT_EQ(answer->status, c.status) << c.why;
  }
  auto huge_header = client.Get(std::string(wire::kClientReleasePath),
                                {{"X-Filler", std::string(16 * 1024, 'h')}});
  EXPECT_TRUE(!huge_header || huge_header->status >= 400) << "a head past 8 KiB";
  auto fine = client.Get(std::string(wire::kClientReleasePath));
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 200) << "and the console goes on";
}

}  // namespace

namespace {

// Behind a proxy on this machine the caller is the one the proxy names, and only then.
TEST(ConsoleHttp, TheProxyNamesTheCallerOnlyWhenItIsThere) {
  struct Case {
    const char* why;
    std::vector<std::string> extra;
    const char* peer;  // as the audit names the caller
  } cases[] = {
      {"alone: the header is anyone's", {}, "127.0.0.1"},
      {"behind nginx on this machine", {"--behind-proxy"}, "198.51.100.23"},
      {"the proxy named is this peer", {"--trusted-proxy", "127.0.0.1"}, "198.51.100.23"},
      {"the proxy named is elsewhere: this peer's header is not believed",
       {"--trusted-proxy", "10.0.0.10"},
       "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing_support::TempDir dir;
    ConsoleProcess console("sqlite:" + (dir.path() / "console.db").string(), c.extra);
    ASSERT_TRUE(console.started()) << console.output();
    ASSERT_EQ(
        console.command({"user", "add", "ann", "--role", "admin"}, "1234567890\n").exit_status, 0);
    auto token = console.command({"token", "add", "ann"});
    ASSERT_EQ(token.exit_status, 0);
    httplib::Client client(console.base());
    auto made = client.Post(
        "/api/operator/orders",
        {{"Authorization", "Bearer " + token.out.substr(0, 64)}, {"X-Real-IP", "198.51.100.23"}},
        R"({"code": "ORD-PROXY"})", "application/json");
    ASSERT_TRUE(made);
    ASSERT_EQ(made->status, 200) << made->body;
    auto audit = console.command({"audit"});
    Json last = Json::parse(audit.out)["audit"].back();
    EXPECT_EQ(last["action"], "order.create");
    EXPECT_EQ(last["peer"], c.peer);
  }
}

}  // namespace

namespace {

// A form's fields come from its body: a CSRF token in the address is none.
TEST(ConsoleHttp, APageFormsTokenCountsOnlyInItsBody) {
  testing_support::TempDir dir;
  ConsoleProcess console("sqlite:" + (dir.path() / "console.db").string());
  ASSERT_TRUE(console.started()) << console.output();
  ASSERT_EQ(console.command({"user", "add", "ann", "--role", "admin"}, "1234567890\n").exit_status,
            0);
  httplib::Client client(console.base());
  auto signed_in =
      client.Post("/login", "name=ann&password=1234567890", "application/x-www-form-urlencoded");
  ASSERT_TRUE(signed_in);
  ASSERT_EQ(signed_in->status, 303);
  std::string cookie = signed_in->get_header_value("Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));
  auto page = client.Get("/orders", {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  auto at = page->body.find("name=\"csrf\" value=\"");
  ASSERT_NE(at, std::string::npos);
  std::string csrf = page->body.substr(at + 19, 64);
  auto in_address = client.Post("/orders?csrf=" + csrf, {{"Cookie", cookie}}, "count=1",
                                "application/x-www-form-urlencoded");
  ASSERT_TRUE(in_address);
  EXPECT_EQ(in_address->status, 403);
  auto in_body = client.Post("/orders", {{"Cookie", cookie}}, "count=1&csrf=" + csrf,
                             "application/x-www-form-urlencoded");
  ASSERT_TRUE(in_body);
  EXPECT_EQ(in_body->status, 200);
}

}  // namespace
