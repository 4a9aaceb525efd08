// What a console sends: the registration and heartbeat answers, the client's release answer,
// and the excerpt of an answer that a message quotes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/console/answers.hpp"
#include "agent/console/exchange.hpp"
#include "common/text.hpp"
#include "desk/update_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)console::parse_register_response(text);
  if (auto heartbeat = console::parse_heartbeat_response(text)) {
    for (const auto& command : heartbeat->pending_commands) (void)command.payload.dump();
  }
  if (auto release = desk::parse_client_release(text)) (void)desk::update_message(*release);
  std::string excerpt = console::answer_excerpt(text);
  // An excerpt is valid UTF-8 and short.
  if (!is_valid_utf8(excerpt) || excerpt.size() > console::kLongestExcerpt + 64) std::abort();
  return 0;
}
