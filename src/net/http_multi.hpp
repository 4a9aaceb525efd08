#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "net/http_client.hpp"

// Several streamed GETs at once, all driven from the calling thread: curl's multi interface
// moves every transfer on in one wait. Connections to the same server are kept and reused.

struct HttpGet {
  std::string url;
  // Asks for bytes FIRST to LAST (inclusive), or FIRST to the end when LAST is none.
  struct Range {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> last;
  };
  std::optional<Range> range;
  std::string if_range;  // sent as If-Range with a range; must hold no control character
};

// A transfer that ended: its status, or why it failed. A sink that said Enough ended it as a
// success.
struct HttpEnded {
  std::uint64_t id = 0;
  std::expected<long, std::variant<HttpFailure, HttpStopped>> result;
};

class HttpMulti {
 public:
  // `head_timeout` bounds the wait for each answer's whole head, `timeout` each wait for its
  // body.
  static Result<HttpMulti> build(std::chrono::milliseconds head_timeout,
                                 std::chrono::milliseconds timeout);

  HttpMulti(HttpMulti&&) noexcept;
  HttpMulti& operator=(HttpMulti&&) noexcept;
  ~HttpMulti();

  // Starts a GET whose answer goes to `sink`; returns its id.
  Result<std::uint64_t> start(const HttpGet& get, HttpBodySink sink);
  // Moves the transfers on for at most `wait` (less when one ends; all of it, asleep, when
  // nothing runs), and returns those that ended. Fails only when curl itself does.
  Result<std::vector<HttpEnded>> run(std::chrono::milliseconds wait);
  // Ends a transfer without a word; an unknown id is ignored.
  void cancel(std::uint64_t id);
  std::size_t running() const;

 private:
  struct State;
  explicit HttpMulti(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};
