/*
 * Keeps the agent's identity and console binding as a JSON record on disk. load_config makes the
 * record on first use and otherwise reads it through parse_agent_config, while save_config
 * replaces it as a whole. Both writers go through agent_config_json and owner-only access, and
 * both make sure that the data directory exists first. Callers get a copy, so a change lasts only
 * once it is passed to save_config.
 */
#include "agent/config.hpp"

#include "agent/paths.hpp"
#include "agent/record_file.hpp"
#include "agent/uuid.hpp"
#include "common/path_text.hpp"

OrderedJson agent_config_json(const AgentConfig& config) {
  OrderedJson json = OrderedJson::object();
  json["device_id"] = config.device_id;
  json["order_code"] = string_or_null<OrderedJson>(config.order_code);
  json["console_url"] = config.console_url;
  json["device_token"] = string_or_null<OrderedJson>(config.device_token);
  return json;
}

Result<AgentConfig> parse_agent_config(std::string_view text) {
  // These are the keys that agent_config_json writes; a field added to the record has to be added
  // here, there and to the reads below.
  static constexpr std::string_view kFields[] = {"device_id", "order_code", "console_url",
                                                 "device_token"};
  auto json = parse_record_json(text, kFields);
  if (!json) return pass_on(json);
  auto fields = JsonFields::of(*json);
  if (!fields) return pass_on(fields);

  // Fields are read one after another and the first that fails decides the error, so a partly
  // filled config never leaves this function.
  AgentConfig config;
  auto device_id = fields->required_string("device_id");
  if (!device_id) return pass_on(device_id);
  config.device_id = std::move(*device_id);
  auto order_code = fields->optional_string("order_code");
  if (!order_code) return pass_on(order_code);
  config.order_code = std::move(*order_code);
  auto console_url = fields->required_string("console_url");
  if (!console_url) return pass_on(console_url);
  config.console_url = std::move(*console_url);
  auto device_token = fields->optional_string("device_token");
  if (!device_token) return pass_on(device_token);
  config.device_token = std::move(*device_token);
  return config;
}

Result<AgentConfig> load_config() {
  auto path = paths::config_path();
  // The id is made only when no file exists. A file that is there but cannot be read or parsed is
  // an error, not a reason for a new identity.
  if (!file_exists(path)) {
    auto device_id = new_uuid_v4();
    if (!device_id) return with_context(std::move(device_id), "make device id");
    AgentConfig config{*device_id, std::nullopt, std::string(kDefaultConsoleUrl), std::nullopt};
    if (auto dir = paths::ensure_data_dir(); !dir) return pass_on(dir);
    // Created only where none is: an agent that loses the race takes the winner's identity,
    // which may already have been reported, instead of replacing it.
    auto created = platform::write_file_exclusive(path, to_pretty_json(agent_config_json(config)),
                                                  platform::FileAccess::OwnerOnly);
    if (!created) return pass_on(created);
    // True means that this call wrote the file, so the config in memory matches it. False means
    // that another agent got there first, and control falls through to read that agent's record.
    if (*created) return config;
  }
  auto text = read_text_file(path);
  if (!text) return pass_on(text);
  auto config = parse_agent_config(*text);
  if (!config) return with_context(std::move(config), "read " + path_text(path));
  return config;
}

Result<void> save_config(const AgentConfig& config) {
  if (auto dir = paths::ensure_data_dir(); !dir) return pass_on(dir);
  // The record is replaced atomically, so a reader finds either the old or the new one, not a
  // half-written mix.
  return platform::write_file_atomic(paths::config_path(),
                                     to_pretty_json(agent_config_json(config)),
                                     platform::FileAccess::OwnerOnly);
}
