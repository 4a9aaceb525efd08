// What a console sends: the registration and heartbeat answers, the client's release answer,
// and the excerpt of an answer that a message quotes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/console/exchange.hpp"
#include "common/text.hpp"
#include "desk/update_check.hpp"
#include "wire/command_payloads.hpp"
#include "wire/records.hpp"
#include "wire/redaction.hpp"

namespace {

// A "device_token" key (as the parser unescaped it) whose value is still something.
bool holds_token(const Json& value) {
  if (value.is_array()) {
    for (const Json& item : value) {
      if (holds_token(item)) return true;
    }
  } else if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      if (key == "device_token" && !item.is_null() && item != Json("[redacted]")) return true;
      if (holds_token(item)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)wire::read_register_answer(text);
  if (auto heartbeat = wire::read_heartbeat_answer(text)) {
    for (const auto& command : heartbeat->pending_commands) {
      (void)command.payload.dump();
      (void)wire::check_command(command.kind, command.payload);
      // The lines a command's id and kind reach the terminal in.
      if (!is_printable_lines(one_line("cmd " + command.id + " (" + command.kind + ")")))
        std::abort();
    }
  }
  // No token is left in what redaction returns, however the answer spells its key.
  std::string redacted = wire::redact_device_tokens(text);
  if (auto json = parse_json(redacted, RepeatedKeys::LastWins); json && holds_token(*json))
    std::abort();
  if (auto release = wire::read_client_release(text)) {
    // The verdict is one entry of the run log: every line after its first is a quoted one.
    std::string entry = desk::update_verdict(*release).log_line;
    for (std::size_t at = entry.find('\n'); at != std::string::npos;
         at = entry.find('\n', at + 1)) {
      if (entry.compare(at + 1, std::string_view("│ ").size(), "│ ") != 0) std::abort();
    }
  }
  std::string excerpt = console::answer_excerpt(text);
  // An excerpt is valid UTF-8 and short.
  if (!is_valid_utf8(excerpt) || excerpt.size() > console::kLongestExcerpt + 64) std::abort();
  // A token the answer names (long enough to be one) appears nowhere in it, however spelled.
  if (auto json = parse_json(text, RepeatedKeys::LastWins); json && json->is_object()) {
    auto token = json->find("device_token");
    if (token != json->end() && token->is_string() &&
        token->get_ref<const std::string&>().size() >= wire::kShortestRemembered &&
        excerpt.find(token->get_ref<const std::string&>()) != std::string::npos &&
        token->get_ref<const std::string&>().find("[redacted]") == std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
