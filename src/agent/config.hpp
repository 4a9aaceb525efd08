#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"

// The agent's console on the same machine, used until registration names another.
inline constexpr std::string_view kDefaultConsoleUrl = "http://127.0.0.1:8787";

// The machine's identity and binding, kept in "config.json".
struct AgentConfig {
  std::string device_id;
  std::optional<std::string> order_code;
  std::string console_url;
  std::optional<std::string> device_token;

  bool operator==(const AgentConfig&) const = default;
};

// The record as a JSON object with its keys in field order, nulls written.
OrderedJson agent_config_json(const AgentConfig& config);

// Parses the file form; unknown keys are ignored, the JSON reader's message on failure.
Result<AgentConfig> parse_agent_config(std::string_view text);

// Reads the record; on first use makes one with a fresh device id and saves it.
Result<AgentConfig> load_config();

// Writes the record. The file holds the device token, so only its owner may read it.
Result<void> save_config(const AgentConfig& config);
