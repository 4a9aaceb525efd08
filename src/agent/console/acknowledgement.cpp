#include "agent/console/acknowledgement.hpp"

#include "agent/activity_log.hpp"
#include "agent/console/exchange.hpp"
#include "wire/endpoints.hpp"
#include "wire/records.hpp"

namespace console {

Result<void> ack_command(const std::string& base, const AgentConfig& config,
                         const std::string& command_id, bool ok, const std::string& result) {
  wire::AckRequest request{config.device_id, config.device_token, ok, result};
  auto sent = exchange(
      {.url = base + wire::ack_path(command_id),
       .body = wire::to_json(request),
       .timeout = kAckTimeout,
       .names_address = false,
       .rejection = [](long, const std::string& excerpt) { return "ack failed: " + excerpt; }});
  if (!sent) return pass_on(sent);
  return append_log("ack command=" + command_id + " ok=" + (ok ? "true" : "false"));
}

}  // namespace console
