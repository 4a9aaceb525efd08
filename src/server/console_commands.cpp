#include "server/console_commands.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"
#include "server/http/http_server.hpp"
#include "server/operator_api.hpp"
#include "server/secrets.hpp"
#include "server/store/migrations.hpp"
#include "server/store/store.hpp"

namespace console_cli {
namespace {

constexpr std::size_t kShortestPassword = 10;
constexpr std::size_t kLongestPassword = 1024;

std::atomic<bool> stop_requested = false;

// Who a command line acts as, for the audit.
store::Actor cli_actor() { return {"cli:" + platform::env("USER").value_or("unknown"), "local"}; }

Result<std::unique_ptr<store::Database>> open_migrated(const std::string& url,
                                                       store::Use use = store::Use::Visiting) {
  auto database = store::open_database(url, use);
  if (!database) return pass_on(database);
  if (auto migrated = store::migrate(**database, now_unix_ms()); !migrated)
    return pass_on(migrated);
  return database;
}

// A verb that is a call of the operators' API, made as an admin of this machine: the same
// checks, the same answer, printed.
Result<void> as_operator_call(const std::string& url, server::OperatorRequest request) {
  auto database = open_migrated(url);
  if (!database) return pass_on(database);
  store::Store store(**database);
  store::Actor actor = cli_actor();
  server::Call call{now_unix_ms(), actor.peer};
  server::Answer answer = server::operator_call(store, server::AgentSettings{}, call,
                                                {actor.name, server::Role::Admin}, request);
  if (answer.status >= 400) {
    std::string message = answer.body.is_object() ? answer.body.value("message", "") : "";
    return fail(message.empty() ? "refused (" + std::to_string(answer.status) + ")" : message);
  }
  answer.body.erase("ok");
  std::cout << to_pretty_json(answer.body) << "\n";
  return {};
}

Result<std::string> read_password() {
  std::string password;
  if (!std::getline(std::cin, password) && password.empty())
    return fail("no password on standard input");
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.size() < kShortestPassword)
    return fail("the password needs at least " + std::to_string(kShortestPassword) + " characters");
  if (password.size() > kLongestPassword) return fail("the password is too long");
  return password;
}

Result<std::pair<std::string, int>> host_and_port(const std::string& listen) {
  std::size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0) return fail("--listen takes HOST:PORT");
  auto port = parse_decimal(listen.substr(colon + 1));
  if (!port || *port > 65535) return fail("--listen takes HOST:PORT, PORT up to 65535");
  std::string host = listen.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return std::pair{host, static_cast<int>(*port)};
}

}  // namespace

Commands::Commands(CLI::App& app) {
  auto database = [this](CLI::App* verb) {
    verb->add_option("--database", database_,
                     "sqlite:PATH (made on first use) or postgresql://... (a libpq connection "
                     "string)")
        ->capture_default_str();
  };
  serve_ = app.add_subcommand("serve", "Serve the agents' API and the operators' API");
  database(serve_);
  serve_->add_option("--listen", listen_, "HOST:PORT to listen on (port 0: any free one)")
      ->capture_default_str();
  serve_->add_option("--tls-cert", tls_cert_, "TLS certificate (PEM)");
  serve_->add_option("--tls-key", tls_key_, "TLS private key (PEM)");
  serve_->add_flag("--behind-proxy", behind_proxy_,
                   "A proxy on this machine (nginx) terminates TLS and names the caller in "
                   "X-Real-IP");
  serve_->add_option("--trusted-proxy", trusted_proxy_,
                     "The address of the proxy in front (nginx on another machine): only its "
                     "X-Real-IP names the caller");
  serve_->add_option("--instance", instance_,
                     "This instance's name, said in the X-Tarvik-Instance header of its answers");
  serve_
      ->add_option("--last-seen-every", last_seen_every_,
                   "Milliseconds between writes of the devices' last-seen times, batched")
      ->check(CLI::Range(10, 60000))
      ->capture_default_str();
  serve_
      ->add_option("--keep-progress-days", keep_progress_days_,
                   "Days progress reports are kept (0: for ever); older ones go in small batches")
      ->check(CLI::Range(0, 36500))
      ->capture_default_str();
  serve_
      ->add_option("--answer-timeout", answer_timeout_,
                   "Seconds a delivered command may go without an acknowledgement before it "
                   "is \"no answer\"")
      ->capture_default_str();
  serve_->add_option("--threads", threads_, "Requests served at once")
      ->check(CLI::Range(1, 256))
      ->capture_default_str();

  auto* user = app.add_subcommand("user", "Operator accounts");
  user->require_subcommand(1);
  user_add_ =
      user->add_subcommand("add", "Add an operator; the password is read from standard input");
  database(user_add_);
  user_add_->add_option("name", name_, "The operator's name")->required();
  user_add_->add_option("--role", role_, "viewer, operator or admin")
      ->check(CLI::IsMember({"viewer", "operator", "admin"}))
      ->required();

  auto* token = app.add_subcommand("token", "API tokens for scripts");
  token->require_subcommand(1);
  token_add_ = token->add_subcommand("add", "Make an API token for an operator (shown once)");
  database(token_add_);
  token_add_->add_option("name", name_, "The operator it acts as")->required();
  token_add_->add_option("--role", role_, "Its role: the operator's, or less")
      ->check(CLI::IsMember({"viewer", "operator", "admin"}));
  token_add_->add_option("--days", days_, "Days until it expires")
      ->check(CLI::Range(1, 3650))
      ->capture_default_str();

  token_revoke_ = token->add_subcommand("revoke", "Revoke an API token by its number");
  database(token_revoke_);
  token_revoke_->add_option("id", token_id_, "The number token add printed")->required();

  auto* order = app.add_subcommand("order", "Order codes");
  order->require_subcommand(1);
  order_add_ = order->add_subcommand("add", "Make order codes: the one given, or random ones");
  database(order_add_);
  order_add_->add_option("code", code_, "The code (else a random one)");
  order_add_->add_option("--note", note_, "A note kept with it");
  order_add_->add_option("--count", count_, "How many random codes")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  orders_ = app.add_subcommand("orders", "List the orders");
  database(orders_);
  devices_ = app.add_subcommand("devices", "List the devices");
  database(devices_);

  queue_ = app.add_subcommand("queue", "Queue a command for a device");
  database(queue_);
  queue_->add_option("--device", device_, "The device's id")->required();
  queue_->add_option("--kind", kind_, "info, status, image_pull, prepare, install or custom")
      ->required();
  queue_->add_option("--payload", payload_, "Its payload, a JSON object");

  auto* release = app.add_subcommand("release", "Client releases");
  release->require_subcommand(1);
  release_publish_ = release->add_subcommand("publish", "Publish a client release");
  database(release_publish_);
  release_publish_->add_option("--version", version_, "Its version")->required();
  release_publish_->add_option("--url", url_, "Where it is downloaded (http or https)")->required();
  release_publish_->add_option("--notes-file", notes_file_, "Its release notes");

  audit_ = app.add_subcommand("audit", "The audit log");
  database(audit_);
}

Result<void> Commands::serve() {
  auto place = host_and_port(listen_);
  if (!place) return pass_on(place);
  if (tls_cert_.has_value() != tls_key_.has_value())
    return fail("--tls-cert and --tls-key go together");
  if (behind_proxy_ && trusted_proxy_)
    return fail("--behind-proxy and --trusted-proxy exclude each other");
  if (behind_proxy_) trusted_proxy_ = "127.0.0.1";
  if (!server::is_loopback(place->first) && !tls_cert_ && !trusted_proxy_) {
    return fail("listening on " + place->first +
                " sends device tokens in the clear: give --tls-cert and --tls-key, or "
                "--behind-proxy (or --trusted-proxy) with nginx in front terminating TLS");
  }
  // The schema first: a database that cannot be used stops the console before it listens.
  auto database = open_migrated(database_, store::Use::Serving);
  if (!database) return pass_on(database);
  store::Pool pool(database_, threads_);
  pool.adopt(std::move(*database));
  server::ServeSettings settings;
  settings.host = place->first;
  settings.port = place->second;
  settings.tls_cert = tls_cert_;
  settings.tls_key = tls_key_;
  settings.trusted_proxy = trusted_proxy_;
  settings.instance = instance_.value_or("");
  settings.housekeeping.last_seen_every = static_cast<std::int64_t>(last_seen_every_);
  settings.housekeeping.keep_progress_days = static_cast<std::int64_t>(keep_progress_days_);
  settings.threads = threads_;
  settings.agent.answer_within = static_cast<std::int64_t>(answer_timeout_) * 1000;
  std::signal(SIGINT, [](int) { stop_requested = true; });
  std::signal(SIGTERM, [](int) { stop_requested = true; });
  std::signal(SIGPIPE, SIG_IGN);
  return server::serve(settings, pool, stop_requested);
}

Result<void> Commands::add_user() {
  auto password = read_password();
  if (!password) return pass_on(password);
  auto hashed = secrets::hash_password(*password);
  if (!hashed) return pass_on(hashed);
  auto database = open_migrated(database_);
  if (!database) return pass_on(database);
  store::Store store(**database);
  if (auto added = store.add_operator({name_, role_, *hashed}, cli_actor(), now_unix_ms()); !added)
    return added;
  std::cout << "operator " << name_ << " added (" << role_ << ")\n";
  return {};
}

Result<void> Commands::add_token() {
  auto database = open_migrated(database_);
  if (!database) return pass_on(database);
  store::Store store(**database);
  auto account = store.find_operator(name_);
  if (!account) return pass_on(account);
  if (!*account) return fail("no operator " + name_ + ": add one with user add");
  auto own = server::role_from((*account)->role);
  auto wanted = token_add_->count("--role") > 0 ? server::role_from(role_) : own;
  if (!own || !wanted || *wanted > *own)
    return fail("a token has its operator's role or less: " + name_ + " is " + (*account)->role);
  std::string token = secrets::new_token();
  std::int64_t expires = now_unix_ms() + static_cast<std::int64_t>(days_) * 24 * 3600 * 1000;
  auto id = store.add_api_token(name_, std::string(server::role_name(*wanted)),
                                secrets::token_hash(token), expires, cli_actor(), now_unix_ms());
  if (!id) return pass_on(id);
  std::cout << token << "\n";
  std::cerr << "token #" << *id << " for " << name_ << " (" << server::role_name(*wanted)
            << "), shown once; it expires in " << days_ << " days\n";
  return {};
}

Result<void> Commands::run() {
  if (auto started = secrets::start(); !started) return started;
  if (serve_->parsed()) return serve();
  if (user_add_->parsed()) return add_user();
  if (token_add_->parsed()) return add_token();
  if (token_revoke_->parsed()) {
    return as_operator_call(database_,
                            {"POST", "/tokens/" + std::to_string(token_id_) + "/revoke", {}, {}});
  }
  if (order_add_->parsed()) {
    Json body{{"note", note_}};
    if (code_) {
      body["code"] = *code_;
    } else {
      body["count"] = count_;
    }
    return as_operator_call(database_, {"POST", "/orders", {}, body});
  }
  if (orders_->parsed()) return as_operator_call(database_, {"GET", "/orders", {}, {}});
  if (devices_->parsed()) return as_operator_call(database_, {"GET", "/devices", {}, {}});
  if (audit_->parsed()) return as_operator_call(database_, {"GET", "/audit", {}, {}});
  if (queue_->parsed()) {
    Json body{{"kind", kind_}};
    if (payload_) {
      auto payload = parse_json(*payload_);
      if (!payload) return with_context(std::move(payload), "--payload is no JSON");
      body["payload"] = std::move(*payload);
    }
    return as_operator_call(database_, {"POST", "/devices/" + device_ + "/commands", {}, body});
  }
  if (release_publish_->parsed()) {
    std::string notes;
    if (notes_file_) {
      auto text = platform::read_small_file(*notes_file_, 65536 + 1);
      if (!text) return with_context(std::move(text), "read " + *notes_file_);
      notes = std::move(*text);
    }
    return as_operator_call(
        database_,
        {"POST", "/releases", {}, Json{{"version", version_}, {"url", url_}, {"notes", notes}}});
  }
  return fail("no command");
}

}  // namespace console_cli
