// The operators' page as records in and out, without a socket, on both engines: sign-in and
// its limits, sessions, CSRF tokens and origins, what a viewer may do, escaping, and the
// install's typed confirmation.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "server/secrets.hpp"
#include "server/store/migrations.hpp"
#include "server/store/store.hpp"
#include "server/web/site.hpp"
#include "support/temp_env.hpp"
#include "support/test_postgres.hpp"

namespace {

using web::WebAnswer;
using web::WebRequest;

std::string header(const WebAnswer& answer, const std::string& name) {
  for (const auto& [key, value] : answer.headers) {
    if (key == name) return value;
  }
  return "";
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ConsoleSite : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(secrets::start());
    std::string url = "sqlite:" + (dir_.path() / "console.db").string();
    if (GetParam()) {
      auto given = testing_support::test_postgres_url();
      SKIP_WITHOUT_TEST_POSTGRES(given);
      url = *given;
      ASSERT_TRUE(testing_support::empty_test_postgres(url));
    }
    url_ = url;
    auto database = store::open_database(url);
    ASSERT_TRUE(database) << database.error().render();
    database_ = std::move(*database);
    ASSERT_TRUE(store::migrate(*database_, now_));
    store_ = std::make_unique<store::Store>(*database_);
    for (auto [name, role] : {std::pair{"ann", "admin"}, std::pair{"vic", "viewer"}}) {
      auto hashed = secrets::hash_password("correct horse battery");
      ASSERT_TRUE(store_->add_operator({name, role, *hashed}, {"cli", "local"}, now_));
    }
    ASSERT_TRUE(store_->create_order("ORD-1", "", {"cli", "local"}, now_));
    ASSERT_TRUE(store_->register_device(
        {"dev-1", "ORD-1", "<script>alert(1)</script>", "windows", "x86_64", "0.2.0"},
        secrets::token_hash("t"), now_));
  }

  WebAnswer call(WebRequest request, std::string peer = "203.0.113.9") {
    if (request.host.empty()) request.host = "console.test";
    return web::web_call(*store_, agent_, site_, limit_, {now_, std::move(peer)}, request);
  }

  // Signs in; the session cookie's value, and the page's CSRF token.
  std::pair<std::string, std::string> sign_in(const std::string& name) {
    WebAnswer answer =
        call({"POST", "/login", {}, {{"name", name}, {"password", "correct horse battery"}}});
    EXPECT_EQ(answer.status, 303);
    std::string cookie = header(answer, "Set-Cookie");
    std::string value = cookie.substr(cookie.find('=') + 1, 64);
    WebAnswer page = call({"GET", "/devices", {}, {}, value});
    std::size_t at = page.body.find("name=\"csrf\" value=\"");
    std::string csrf = at == std::string::npos ? "" : page.body.substr(at + 19, 64);
    return {value, csrf};
  }

  testing_support::TempDir dir_;
  std::string url_;
  std::int64_t now_ = 1'800'000'000'000;
  std::unique_ptr<store::Database> database_;
  std::unique_ptr<store::Store> store_;
  server::AgentSettings agent_;
  web::SiteSettings site_;
  web::SignInLimit limit_;
};

TEST_P(ConsoleSite, SignInSaysNothingOfWhichAccountsExistAndIsLimited) {
  WebAnswer unknown =
      call({"POST", "/login", {}, {{"name", "nobody"}, {"password", "x"}}}, "192.0.2.1");
  WebAnswer wrong = call({"POST", "/login", {}, {{"name", "ann"}, {"password", "x"}}});
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(unknown.body, wrong.body) << "the same page for both";
  for (int i = 0; i < 3; ++i) call({"POST", "/login", {}, {{"name", "ann"}, {"password", "x"}}});
  WebAnswer fifth = call({"POST", "/login", {}, {{"name", "ann"}, {"password", "x"}}});
  EXPECT_EQ(fifth.status, 401) << "five failures";
  WebAnswer limited =
      call({"POST", "/login", {}, {{"name", "ann"}, {"password", "correct horse battery"}}});
  EXPECT_EQ(limited.status, 429) << "then a wait, even with the right password";
  // Another instance, on a connection of its own to the same database, counts the same ones.
  auto other_connection = store::open_database(url_);
  ASSERT_TRUE(other_connection);
  store::Store other(**other_connection);
  WebAnswer at_another_instance =
      web::web_call(other, agent_, site_, limit_, {now_, "203.0.113.9"},
                    {"POST",
                     "/login",
                     {},
                     {{"name", "ann"}, {"password", "correct horse battery"}},
                     {},
                     {},
                     "console.test"});
  EXPECT_EQ(at_another_instance.status, 429) << "the failures are the database's";
  WebAnswer later =
      web::web_call(*store_, agent_, site_, limit_, {now_ + 15 * 60 * 1000 + 1, "203.0.113.9"},
                    {"POST",
                     "/login",
                     {},
                     {{"name", "ann"}, {"password", "correct horse battery"}},
                     {},
                     {},
                     "console.test"});
  EXPECT_EQ(later.status, 303) << "fifteen minutes on, allowed again";
  WebAnswer elsewhere =
      call({"POST", "/login", {}, {{"name", "vic"}, {"password", "correct horse battery"}}},
           "198.51.100.3");
  EXPECT_EQ(elsewhere.status, 303) << "another account from another address";

  EXPECT_EQ(call({"GET", "/devices"}).status, 303) << "signed out: to the sign-in page";
  EXPECT_EQ(header(call({"GET", "/devices"}), "Location"), "/login");
}

TEST_P(ConsoleSite, SessionsAreHttpOnlyStrictAndEnd) {
  WebAnswer answer =
      call({"POST", "/login", {}, {{"name", "ann"}, {"password", "correct horse battery"}}});
  std::string cookie = header(answer, "Set-Cookie");
  EXPECT_TRUE(has(cookie, "HttpOnly") && has(cookie, "SameSite=Strict")) << cookie;
  EXPECT_FALSE(has(cookie, "Secure")) << "plain HTTP on 127.0.0.1";
  WebRequest over_tls{
      "POST", "/login", {}, {{"name", "ann"}, {"password", "correct horse battery"}}};
  over_tls.tls = true;
  EXPECT_TRUE(has(header(call(over_tls), "Set-Cookie"), "; Secure"));

  auto [session, csrf] = sign_in("ann");
  ASSERT_EQ(csrf.size(), 64u);
  EXPECT_EQ(call({"GET", "/devices", {}, {}, session}).status, 200);
  EXPECT_TRUE(has(header(call({"GET", "/devices", {}, {}, session}), "Content-Security-Policy"),
                  "script-src 'self'"));
  now_ += site_.idle + 1;
  EXPECT_EQ(call({"GET", "/devices", {}, {}, session}).status, 303) << "idle too long";
  auto [again, token] = sign_in("ann");
  EXPECT_EQ(call({"POST", "/logout", {}, {{"csrf", token}}, again}).status, 303);
  EXPECT_EQ(call({"GET", "/devices", {}, {}, again}).status, 303) << "signed out";
}

TEST_P(ConsoleSite, FormsNeedTheirTokenTheirOriginAndTheRole) {
  auto [session, csrf] = sign_in("ann");
  auto queue_info = [&](std::vector<std::pair<std::string, std::string>> form,
                        std::optional<std::string> origin, const std::string& as) {
    form.emplace_back("kind", "info");
    WebRequest request{"POST", "/devices/dev-1/commands", {}, form, as, origin};
    return call(request).status;
  };
  EXPECT_EQ(queue_info({}, std::nullopt, session), 403) << "no CSRF token";
  EXPECT_EQ(queue_info({{"csrf", std::string(64, 'a')}}, std::nullopt, session), 403);
  EXPECT_EQ(queue_info({{"csrf", csrf}}, std::string("https://evil.example"), session), 403)
      << "another site's page";
  EXPECT_EQ(queue_info({{"csrf", csrf}}, std::string("http://console.test"), session), 303);
  auto commands = store_->commands_of("dev-1", 3'600'000, now_);
  ASSERT_EQ(commands->size(), 1u);

  auto [viewer, viewer_csrf] = sign_in("vic");
  WebAnswer seen = call({"GET", "/devices/dev-1", {}, {}, viewer});
  EXPECT_EQ(seen.status, 200);
  EXPECT_FALSE(has(seen.body, "<form method=\"post\" action=\"/devices/dev-1/commands\""))
      << "a viewer sees no form that changes anything";
  EXPECT_EQ(queue_info({{"csrf", viewer_csrf}}, std::nullopt, viewer), 403) << "a forged POST";
  EXPECT_EQ(store_->commands_of("dev-1", 3'600'000, now_)->size(), 1u) << "nothing queued";
  EXPECT_EQ(call({"GET", "/accounts", {}, {}, viewer}).status, 404) << "no admin pages";
}

TEST_P(ConsoleSite, OutsideTextIsEscapedAndAWipeNeedsTheHostName) {
  auto [session, csrf] = sign_in("ann");
  WebAnswer fleet = call({"GET", "/devices", {}, {}, session});
  EXPECT_FALSE(has(fleet.body, "<script>alert(1)</script>"));
  EXPECT_TRUE(has(fleet.body, "&lt;script&gt;alert(1)&lt;/script&gt;"));
  auto install = [&](const std::string& host) {
    return call(
        {"POST",
         "/devices/dev-1/commands",
         {},
         {{"csrf", csrf}, {"kind", "install"}, {"confirm_wipe", "1"}, {"confirm_host", host}},
         session});
  };
  WebAnswer refused = install("PC-01");
  EXPECT_EQ(refused.status, 200);
  EXPECT_TRUE(has(refused.body, "主机名不一致")) << refused.body.substr(0, 400);
  EXPECT_TRUE(store_->commands_of("dev-1", 3'600'000, now_)->empty());
  EXPECT_EQ(install("<script>alert(1)</script>").status, 303);
  auto commands = store_->commands_of("dev-1", 3'600'000, now_);
  ASSERT_EQ(commands->size(), 1u);
  EXPECT_EQ(commands->front().payload, R"({"confirm_wipe":true})");
}

// Bulk: the devices ticked (else those the filter selects), after a question that says how
// many; each device's own result beside it, and every device in the audit.
TEST_P(ConsoleSite, BulkCommandsAskHowManyThenQueueOneEach) {
  for (const char* id : {"dev-2", "dev-3"}) {
    ASSERT_TRUE(store_->create_order(std::string("ORD-") + id, "", {"cli", "local"}, now_));
    ASSERT_TRUE(store_->register_device(
        {id, std::string("ORD-") + id, std::string("PC-") + id, "windows", "x86_64", "1"},
        secrets::token_hash("t"), now_));
  }
  auto [session, csrf] = sign_in("ann");
  std::vector<std::pair<std::string, std::string>> form = {
      {"csrf", csrf}, {"kind", "info"}, {"device", "dev-1"}, {"device", "dev-3"}};
  WebAnswer question = call({"POST", "/devices/bulk", {}, form, session});
  EXPECT_EQ(question.status, 200);
  EXPECT_TRUE(has(question.body, "将向 <b>2</b> 台设备发送 info")) << question.body.substr(0, 600);
  EXPECT_TRUE(store_->commands_of("dev-1", 3'600'000, now_)->empty())
      << "nothing before the answer";
  form.emplace_back("confirmed", "2");
  WebAnswer done = call({"POST", "/devices/bulk", {}, form, session});
  EXPECT_TRUE(has(done.body, "已排队")) << done.body.substr(0, 600);
  for (auto [id, queued] : {std::pair{"dev-1", 1u}, std::pair{"dev-2", 0u}, std::pair{"dev-3", 1u}})
    EXPECT_EQ(store_->commands_of(id, 3'600'000, now_)->size(), queued) << id;
  auto audit = store_->audit({}, {std::nullopt, std::nullopt, std::string("command.queue")});
  ASSERT_TRUE(audit);
  std::set<std::string> targets;
  for (const auto& entry : *audit) targets.insert(entry.target);
  EXPECT_EQ(targets, (std::set<std::string>{"dev-1", "dev-3"}));

  // Without ticks, what the filter selects.
  WebAnswer filtered = call({"POST",
                             "/devices/bulk",
                             {},
                             {{"csrf", csrf}, {"kind", "status"}, {"q", "PC-dev"}},
                             session});
  EXPECT_TRUE(has(filtered.body, "将向 <b>2</b> 台设备发送 status"))
      << filtered.body.substr(0, 600);
}

INSTANTIATE_TEST_SUITE_P(Engines, ConsoleSite, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Postgres" : "Sqlite";
                         });

}  // namespace
