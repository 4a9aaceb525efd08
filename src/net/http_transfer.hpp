#pragma once

// What one curl transfer needs, shared by the blocking client and the multi-transfer driver:
// the handle's settings, the callbacks that follow the head and the body, and the reading of
// a failure. Internal to the HTTP units.

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

#include "net/http_client.hpp"

namespace http_detail {

using Clock = std::chrono::steady_clock;

struct Transfer {
  CURL* curl = nullptr;
  // How long the answer's final head may take to arrive whole, redirects included; then how
  // long the body may go without a byte. Header lines alone are no progress: a server that
  // drips them still meets the head's deadline.
  std::chrono::milliseconds head_timeout{};
  std::chrono::milliseconds timeout{};
  Clock::time_point started = Clock::now();
  Clock::time_point last_activity = Clock::now();
  bool timed_out = false;
  bool head_timed_out = false;

  // Head tracking: a block of header lines ends with an empty line; it is the final head
  // unless it is informational (1xx) or a redirect that curl will follow.
  bool head_complete = false;
  std::optional<std::string> block_location;
  HttpHead block_head;  // the validators and range of the block being read

  bool same_origin_redirects = false;
  std::optional<std::string> refused_redirect;  // where a redirect would have gone
  bool skip_success_body = false;
  bool stopped_after_head = false;

  const HttpBodySink* sink = nullptr;
  std::string* text_body = nullptr;
  std::size_t text_limit = SIZE_MAX;
  bool too_long = false;
  bool head_reported = false;
  bool enough = false;   // the sink took all it wanted
  bool stopped = false;  // the sink stopped it

  long status() const;
  // Hands the final head to the sink once; false when the sink wants no body.
  bool report_head();
};

// Settings every handle gets: the built-in roots, redirects, protocols, time-outs.
CURLcode configure_handle(CURL* curl, std::chrono::milliseconds timeout, HttpPolicy policy,
                          const char** what);

// Points the handle at `url` through the proxy the environment names, with `transfer`'s
// callbacks and `detail` as the error buffer.
void aim_handle(CURL* curl, const std::string& url, Transfer& transfer, char* detail);

// The failure a finished transfer reports, from curl's code and error buffer.
HttpFailure transport_failure(const Transfer& transfer, CURLcode code, const char* detail);

// Whether curl's global state is ready; its error otherwise. Safe to call from any thread.
Result<void> global_init();

}  // namespace http_detail
