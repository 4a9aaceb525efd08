/*
 * Posts a command's outcome to the console and writes a log line once a 2xx answer has arrived.
 * That log line's result is returned too, so an error here can also mean that the console accepted
 * the acknowledgement but the log could not be written.
 */
#include "agent/console/acknowledgement.hpp"

#include "agent/activity_log.hpp"
#include "agent/console/exchange.hpp"

namespace console {

Result<void> ack_command(const std::string& base, const AgentConfig& config,
                         const std::string& command_id, bool ok, const std::string& result) {
  Json body = {{"device_id", config.device_id},
               {"device_token", string_or_null(config.device_token)},
               {"ok", ok},
               {"result", result}};
  auto sent = exchange(
      {.url = base + "/api/commands/" + path_segment(command_id) + "/ack",
       .body = std::move(body),
       .timeout = kAckTimeout,
       .names_address = false,
       .rejection = [](long, const std::string& excerpt) { return "ack failed: " + excerpt; }});
  if (!sent) return pass_on(sent);
  return append_log("ack command=" + command_id + " ok=" + (ok ? "true" : "false"));
}

}  // namespace console
