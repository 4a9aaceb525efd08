#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/http_client.hpp"
#include "common/json.hpp"

// What every exchange with the console shares: the address, the compact body with sorted
// keys and nulls written, one new client per exchange with its own time-out.
namespace console {

inline constexpr std::chrono::seconds kRegisterTimeout{15};
inline constexpr std::chrono::seconds kHeartbeatTimeout{15};
inline constexpr std::chrono::seconds kPhaseSyncTimeout{10};
inline constexpr std::chrono::seconds kAckTimeout{10};
inline constexpr std::chrono::seconds kProgressTimeout{15};

// The console address without any trailing "/".
std::string console_base(std::string_view url);

// `text` as one path segment: everything but letters, digits, "-", "_" and "~" percent-encoded,
// so that nothing a console sends (a "/", a "..", a "?") can change which endpoint is called.
std::string path_segment(std::string_view text);

// True for 200 to 299.
bool is_success(long status);

// POSTs `body` (compact, keys sorted) and reads the answer whole. A client that cannot be
// built is a failure of kind Build, with the client's own message.
HttpResult<HttpResponse> post(const std::string& url, const Json& body,
                              std::chrono::milliseconds timeout);

// The status of an answer, also when only its body could not be read; 0 when none came.
long answered_status(const HttpResult<HttpResponse>& answer);

// The answer's body for a rejection message: empty when it could not be read.
std::string rejection_text(const HttpResult<HttpResponse>& answer);

}  // namespace console
