#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/agent_api.hpp"
#include "server/store/store.hpp"

// The operators' page, served by the console itself: server-rendered HTML in Chinese, a session
// cookie after sign-in, a CSRF token in every form that changes anything. Each request is a
// record in and a record out, tested without a socket.
namespace web {

struct WebRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> form;  // a POST's fields
  std::optional<std::string> session;                     // the session cookie's value
  std::optional<std::string> origin;                      // the Origin header
  std::string host;                                       // the Host header
  bool tls = false;                                       // served over HTTPS (or behind a proxy)
};

struct WebAnswer {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Failed sign-ins, per account and per address: five in fifteen minutes, then a wait. Kept in
// the database (by the key's hash), so that every instance of a fleet counts the same ones.
class SignInLimit {
 public:
  Result<bool> allowed(store::Store& store, const std::string& key, std::int64_t now) const;
  Result<void> failed(store::Store& store, const std::string& key, std::int64_t now) const;
  Result<void> succeeded(store::Store& store, const std::string& key) const;
};

struct SiteSettings {
  std::int64_t idle = 30 * 60 * 1000;       // a session unused this long has ended
  std::int64_t longest = 12 * 3600 * 1000;  // and one this old, used or not
};

WebAnswer web_call(store::Store& store, const server::AgentSettings& agent,
                   const SiteSettings& site, SignInLimit& limit, const server::Call& call,
                   const WebRequest& request);

// Whether `path` is the page's (and not an API's).
bool is_page_path(const std::string& path);

// The name of the session cookie.
inline constexpr const char* kSessionCookie = "tarvik_session";

}  // namespace web
