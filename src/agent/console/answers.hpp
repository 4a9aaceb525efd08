#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"

namespace console {

// The console's answer to a registration.
struct RegisterResponse {
  bool ok = false;
  std::optional<std::string> device_token;
  std::optional<std::string> message;
};

// A command the console queued for this machine.
struct RemoteCommand {
  std::string id;
  std::string kind;
  Json payload;  // null when absent
};

// The console's answer to a heartbeat.
struct HeartbeatResponse {
  bool ok = false;
  std::vector<RemoteCommand> pending_commands;  // an absent key means none; null is an error
  std::optional<std::string> message;
};

// Both read leniently (unknown keys ignored) but strictly typed; a repeated key fails.
Result<RegisterResponse> parse_register_response(std::string_view text);
Result<HeartbeatResponse> parse_heartbeat_response(std::string_view text);

}  // namespace console
