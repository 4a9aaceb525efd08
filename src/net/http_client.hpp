#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

// The blocking HTTP client shared by the agent and the desktop client. It sends no header of
// its own besides Content-Type on JSON bodies, follows up to 10 redirects, trusts only the
// built-in root certificates, and takes its proxies from the environment.

// How a request failed, for callers that treat some failures differently.
enum class HttpFailureKind {
  Build,    // the client itself could not be made
  Connect,  // no connection could be established
  Timeout,  // the head, or one read of the body, took longer than the time-out
  Status,   // the answer's status is 400 to 599 (only where the method says so)
  Body,     // the head arrived, then reading the body failed
  Refused,  // a certificate, redirect, protocol or address refused: trying again changes nothing
  Other,    // any other transport failure
};

struct HttpFailure {
  HttpFailureKind kind;
  Error error;      // the client's own message, without context
  long status = 0;  // for Body: the status of the answer whose body failed
};

template <class T>
using HttpResult = std::expected<T, HttpFailure>;

struct HttpResponse {
  long status = 0;
  std::string body;
};

// The final head of an answer, as a streamed GET hands it over.
struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> length;  // Content-Length, when announced
  std::string content_range;            // these three as sent, or empty (also when too long)
  std::string etag;
  std::string last_modified;
  std::string origin;  // scheme, host and port of the server that answered (after redirects)
};

// What a receiver says after the head or a piece of body: go on, end the transfer as a
// success (it has what it wants), or stop it (the receiver knows why, and keeps the reason).
enum class HttpTake { More, Enough, Stop };

// Receives the answer of a streamed GET. on_head runs once, when the final head has arrived
// (also for an empty body); on_data then gets each piece of the body.
struct HttpBodySink {
  std::function<HttpTake(const HttpHead& head)> on_head;
  std::function<HttpTake(std::string_view data)> on_data;
};

// A transfer that its sink stopped.
struct HttpStopped {};

// What a client allows beyond the per-read time-out.
struct HttpPolicy {
  // The whole exchange must also end within twice the time-out (the head's wait plus the
  // body's), however slowly it drips in: for small answers. Streamed downloads leave it off.
  bool overall_deadline = false;
  // Follow a redirect only to the same scheme, host and port: for requests that carry a
  // credential.
  bool same_origin_redirects = false;
};

// Whether a POST reads the body of a 2xx answer.
enum class SuccessBody { Read, Skip };

class HttpClient {
 public:
  // `timeout` bounds the wait for an answer's head and, separately, each read of its body; a
  // transfer that keeps receiving data is not cut off unless the policy sets a deadline.
  // Fails with the client's own message, without context.
  static Result<HttpClient> build(std::chrono::milliseconds timeout, HttpPolicy policy = {});

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // GET with the body read whole as text; a body longer than `max_body` fails (kind Body).
  HttpResult<HttpResponse> get(const std::string& url, std::size_t max_body = SIZE_MAX);

  // POST of a JSON body (Content-Type: application/json), answer read whole (up to
  // `max_body` bytes). With SuccessBody::Skip a 2xx answer ends the exchange as soon as its
  // head has arrived, its body left unread (empty).
  HttpResult<HttpResponse> post_json(const std::string& url, const std::string& body,
                                     std::size_t max_body = SIZE_MAX,
                                     SuccessBody success_body = SuccessBody::Read);

 private:
  struct State;
  explicit HttpClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// "HTTP {status}: {reason}" with the standard reason phrase.
std::string http_status_message(long status);
// That message as an error of a server that refused.
Error http_status_error(long status);

// "{status} {reason}", as the console's rejection messages show it.
std::string http_status_line(long status);

// The standard reason phrase of a status, or "<unknown status code>".
std::string_view http_reason_phrase(long status);

// A Content-Range of "bytes FIRST-LAST/TOTAL", the total known, FIRST <= LAST < TOTAL.
struct ContentRange {
  std::uint64_t first = 0, last = 0, total = 0;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

// Which proxy a request to `url` goes through, from the variables read by `lookup`
// (lower-case name first, then upper-case): "{scheme}_proxy", then "all_proxy"; empty for
// none or when "no_proxy" covers the host.
struct ProxyChoice {
  std::string proxy;
  std::string no_proxy;
};
ProxyChoice proxy_from_environment(
    std::string_view url, const std::function<std::optional<std::string>(const char*)>& lookup);
