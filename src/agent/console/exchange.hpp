#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"

// What every exchange with the console shares: the address, the compact body with sorted
// keys and nulls written, one new client per exchange with its own time-out, and how each kind
// of failure is reported.
namespace console {

inline constexpr std::chrono::seconds kRegisterTimeout{15};
inline constexpr std::chrono::seconds kHeartbeatTimeout{15};
inline constexpr std::chrono::seconds kPhaseSyncTimeout{10};
inline constexpr std::chrono::seconds kAckTimeout{10};
inline constexpr std::chrono::seconds kProgressTimeout{15};

// An answer is read up to this many bytes: a console cannot fill the memory.
inline constexpr std::size_t kLongestAnswer = 1 << 20;
// An answer's text quoted in a message is cut after this many bytes.
inline constexpr std::size_t kLongestExcerpt = 512;

// The console address without any trailing "/".
std::string console_base(std::string_view url);

// An answer's text as it may appear in a message, a record or the log: the value of any
// "device_token" replaced by "[redacted]", invalid UTF-8 replaced, and anything beyond
// kLongestExcerpt bytes cut, with a mark that says so.
std::string answer_excerpt(std::string_view text);

// One POST to the console.
struct Exchange {
  std::string url;
  Json body;
  std::chrono::milliseconds timeout;
  // Registration and heartbeat decode a 2xx answer; the others need only its status.
  bool reads_answer = false;
  // Transport failures carry "POST {url}" (registration, heartbeat, progress), or are the
  // client's error alone (phase sync, acknowledgement).
  bool names_address = true;
  // The error of a non-2xx answer, from its status and the excerpt of its body (empty when the
  // body could not be read).
  std::function<std::string(long status, const std::string& excerpt)> rejection;
  // Put over the client's error when a 2xx answer's body cannot be read; none when empty.
  std::string unreadable_answer_context;
};

// Performs `exchange` on a new client: redirects only within the console's own scheme, host and
// port (the bodies carry the device token), the whole answer within its head's and its body's
// time-out, at most kLongestAnswer bytes. Returns the 2xx answer's body (empty when it is not
// read), or the failure as the exchange reports it; a client that cannot be built is its own
// error.
Result<std::string> exchange(const Exchange& exchange);

}  // namespace console
