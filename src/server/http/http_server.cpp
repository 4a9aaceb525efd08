// The only file that knows cpp-httplib: the routes, the limits on what a caller may send, and
// the translation of each request into a call of the handlers. (The library comes with TLS:
// its build flags say so.)
#include <httplib.h>

#include <thread>

#include "common/clock.hpp"

#include "server/http/http_server.hpp"
#include "server/web/site.hpp"
#include "wire/endpoints.hpp"

namespace server {
namespace {

// What one request may bring, and how long it may take.
constexpr std::size_t kLargestAgentBody = 64 * 1024;
constexpr std::size_t kLargestOperatorBody = 1024 * 1024;
constexpr int kReadSeconds = 10, kWriteSeconds = 10, kKeepAliveSeconds = 5;
constexpr std::size_t kKeepAliveRequests = 100;

void send(httplib::Response& response, const Answer& answer) {
  response.status = answer.status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(to_compact_json(answer.body), "application/json");
}

class Routes {
 public:
  Routes(const ServeSettings& settings, store::Pool& pool) : settings_(settings), pool_(pool) {}

  void add(httplib::Server& http) {
    http.Post(std::string(wire::kRegisterPath),
              agent([this](store::Store& s, const Call& c, const httplib::Request&, const Json& b) {
                return register_device(s, limit_, c, b);
              }));
    http.Post(std::string(wire::kHeartbeatPath),
              agent([this](store::Store& s, const Call& c, const httplib::Request&, const Json& b) {
                return heartbeat(s, settings_.agent, c, b);
              }));
    http.Post(wire::ack_path_pattern(),
              agent([](store::Store& s, const Call& c, const httplib::Request& q, const Json& b) {
                return acknowledge(s, c, q.matches[1], b);
              }));
    http.Post(std::string(wire::kProgressPath),
              agent([](store::Store& s, const Call& c, const httplib::Request&, const Json& b) {
                return progress(s, c, b);
              }));
    http.Get(std::string(wire::kClientReleasePath),
             [this](const httplib::Request&, httplib::Response& r) {
               with_store(r, [](store::Store& s) { return client_release(s); });
             });
    auto operators = [this](const httplib::Request& q, httplib::Response& r) {
      operator_route(q, r);
    };
    http.Get(R"(/api/operator(/.*))", operators);
    http.Post(R"(/api/operator(/.*))", operators);
    // Everything else is the operators' page.
    auto pages = [this](const httplib::Request& q, httplib::Response& r) { page_route(q, r); };
    http.Get(R"(/.*)", pages);
    http.Post(R"(/.*)", pages);
  }

 private:
  template <class Work>
  void with_store(httplib::Response& response, Work work) {
    auto lease = pool_.take();
    if (!lease) {
      send(response, from_failure(lease.error()));
      return;
    }
    store::Store store(**lease);
    send(response, work(store));
  }

  Call call_of(const httplib::Request& request) const {
    std::string peer = request.remote_addr;
    if (settings_.trusted_proxy &&
        (*settings_.trusted_proxy == "127.0.0.1" ? is_loopback(peer)
                                                 : peer == *settings_.trusted_proxy) &&
        request.has_header("X-Real-IP"))
      peer = request.get_header_value("X-Real-IP");
    return Call{now_unix_ms(), peer};
  }

  template <class Handler>
  httplib::Server::Handler agent(Handler handler) {
    return [this, handler](const httplib::Request& request, httplib::Response& response) {
      if (request.body.size() > kLargestAgentBody) {
        send(response, refusal(413, "the body is larger than 64 KiB"));
        return;
      }
      auto body = parse_json(request.body);
      if (!body || !body->is_object()) {
        send(response, refusal(400, "the body is not a JSON object"));
        return;
      }
      Call call = call_of(request);
      with_store(response,
                 [&](store::Store& store) { return handler(store, call, request, *body); });
    };
  }

  void operator_route(const httplib::Request& request, httplib::Response& response) {
    Json body;
    if (!request.body.empty()) {
      auto parsed = parse_json(request.body);
      if (!parsed) {
        send(response, refusal(400, "the body is not JSON"));
        return;
      }
      body = std::move(*parsed);
    }
    std::optional<std::string> bearer;
    std::string authorization = request.get_header_value("Authorization");
    if (authorization.starts_with("Bearer ")) bearer = authorization.substr(7);
    OperatorRequest call_request{request.method, request.matches[1], {}, std::move(body)};
    for (const auto& [key, value] : request.params) call_request.query.emplace_back(key, value);
    Call call = call_of(request);
    with_store(response, [&](store::Store& store) {
      auto caller = authenticate(store, call, bearer);
      if (auto* refused = std::get_if<Answer>(&caller)) return *refused;
      return operator_call(store, settings_.agent, call, std::get<Caller>(caller), call_request);
    });
  }

  void page_route(const httplib::Request& request, httplib::Response& response) {
    if (!web::is_page_path(request.path)) {
      send(response, refusal(404, "no such call"));
      return;
    }
    web::WebRequest page{request.method,
                         request.path,
                         {},
                         {},
                         std::nullopt,
                         std::nullopt,
                         request.get_header_value("Host"),
                         settings_.tls_cert.has_value() || settings_.trusted_proxy.has_value()};
    // A form's fields come from its body only: nothing in the address counts as one (the
    // library would mix both).
    for (const auto& [key, value] : request.params) page.query.emplace_back(key, value);
    if (request.method == "POST") {
      page.query.clear();
      httplib::Params fields;
      if (request.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded"))
        httplib::detail::parse_query_text(request.body, fields);
      for (const auto& [key, value] : fields) page.form.emplace_back(key, value);
    }
    if (request.has_header("Origin")) page.origin = request.get_header_value("Origin");
    page.session = cookie_value(request.get_header_value("Cookie"), web::kSessionCookie);
    Call call = call_of(request);
    auto lease = pool_.take();
    if (!lease) {
      response.status = 503;
      response.set_content("控制台的数据库暂时无法访问，请稍后再试。", "text/plain; charset=utf-8");
      return;
    }
    store::Store store(**lease);
    web::WebAnswer answer = web::web_call(store, settings_.agent, site_, sign_ins_, call, page);
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    response.set_content(answer.body, answer.content_type);
  }

  static std::optional<std::string> cookie_value(const std::string& header, std::string_view name) {
    for (std::size_t start = 0; start < header.size();) {
      std::size_t end = std::min(header.find(';', start), header.size());
      std::string_view pair = std::string_view(header).substr(start, end - start);
      while (pair.starts_with(' ')) pair.remove_prefix(1);
      if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=')
        return std::string(pair.substr(name.size() + 1));
      start = end + 1;
    }
    return std::nullopt;
  }

  const ServeSettings& settings_;
  store::Pool& pool_;
  RegistrationLimit limit_;
  web::SiteSettings site_;
  web::SignInLimit sign_ins_;
};

void limit(httplib::Server& http, std::size_t threads) {
  http.set_payload_max_length(kLargestOperatorBody);
  http.set_read_timeout(kReadSeconds, 0);
  http.set_write_timeout(kWriteSeconds, 0);
  http.set_keep_alive_timeout(kKeepAliveSeconds);
  http.set_keep_alive_max_count(kKeepAliveRequests);
  http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // A handler that throws answers 500 and the console goes on.
  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        send(response, refusal(500, "the console failed on this request"));
      });
  http.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.body.empty()) {
      // Nothing routed here: the status says it.
      send(response, refusal(response.status, "HTTP " + std::to_string(response.status)));
    }
  });
}

}  // namespace

bool is_loopback(const std::string& host) {
  return host == "127.0.0.1" || host == "::1" || host == "localhost" || host.starts_with("127.");
}

Result<void> serve(const ServeSettings& settings, store::Pool& pool,
                   const std::atomic<bool>& stop) {
  std::unique_ptr<httplib::Server> http;
  if (settings.tls_cert && settings.tls_key) {
    auto tls =
        std::make_unique<httplib::SSLServer>(settings.tls_cert->c_str(), settings.tls_key->c_str());
    if (!tls->is_valid()) return fail("the TLS certificate or key cannot be read");
    http = std::move(tls);
  } else {
    http = std::make_unique<httplib::Server>();
  }
  limit(*http, settings.threads);
  if (!settings.instance.empty()) {
    http->set_post_routing_handler(
        [instance = settings.instance](const httplib::Request&, httplib::Response& response) {
          response.set_header("X-Tarvik-Instance", instance);
        });
  }
  // The heartbeats' last-seen times go to the batch, written by the housekeeping thread.
  LastSeenBatch last_seen;
  ServeSettings served = settings;
  served.agent.last_seen = &last_seen;
  Routes routes(served, pool);
  routes.add(*http);
  // Port 0: one the system chooses, said on the line below.
  int port = settings.port;
  if (port == 0) {
    port = http->bind_to_any_port(settings.host);
    if (port < 0) port = 0;
  } else if (!http->bind_to_port(settings.host, port)) {
    port = 0;
  }
  if (port == 0)
    return fail("cannot listen on " + settings.host + ":" + std::to_string(settings.port));
  std::string scheme = settings.tls_cert ? "https" : "http";
  std::printf("listening on %s://%s:%d\n", scheme.c_str(), settings.host.c_str(), port);
  std::fflush(stdout);
  std::atomic<bool> ended = false;
  std::thread watcher([&] {
    while (!stop.load() && !ended.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    http->stop();
  });
  std::thread housekeeper([&] { keep_house(settings.housekeeping, last_seen, pool, ended); });
  bool listened = http->listen_after_bind();
  ended = true;
  watcher.join();
  housekeeper.join();  // the batch written a last time, after the last request
  if (!listened && !stop.load()) return fail("the console stopped listening");
  return {};
}

}  // namespace server
