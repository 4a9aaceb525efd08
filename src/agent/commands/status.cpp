#include "agent/commands/status.hpp"

#include "common/text.hpp"
#include "platform/platform.hpp"

std::string status_text(const AgentConfig& config, const JobState& state) {
  std::string text;
  text += "device_id:  " + config.device_id + "\n";
  text += "order:      " + config.order_code.value_or("(none)") + "\n";
  text += "console:    " + config.console_url + "\n";
  text += "phase:      " + std::string(wire_name(state.phase)) + "\n";
  // The message and the last error may quote a console's answer or command.
  text += "message:    " + one_line(state.message) + "\n";
  text += "image_sku:  " + debug_optional(state.image_sku) + "\n";
  text += "updated:    " + state.updated_at + "\n";
  if (state.last_error) text += "last_error: " + one_line(*state.last_error) + "\n";
  return text;
}

Json status_json(const AgentConfig& config, const JobState& state) {
  Json report = Json::object();
  report["device_id"] = config.device_id;
  report["order_code"] = string_or_null(config.order_code);
  report["console_url"] = config.console_url;
  // Json keeps keys sorted, so the job record loses its field order here, as it should.
  report["job"] = Json::parse(job_state_json(state).dump());
  return report;
}

Result<void> run_status(bool json) {
  auto config = load_config();
  if (!config) return pass_on(config);
  auto state = load_state();
  if (!state) return pass_on(state);
  platform::write_stdout(json ? to_terminal_json(status_json(*config, *state)) + "\n"
                              : printable_lines(status_text(*config, *state)));
  return {};
}
