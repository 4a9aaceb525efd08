#include "agent/commands/progress.hpp"

#include "agent/config.hpp"
#include "agent/console/exchange.hpp"
#include "agent/job_state.hpp"
#include "platform/platform.hpp"
#include "wire/endpoints.hpp"
#include "wire/records.hpp"

Result<void> report_progress(const std::string& phase_text,
                             const std::optional<std::string>& message,
                             std::optional<std::uint32_t> percent, const std::string& source) {
  auto phase = parse_phase(phase_text);
  if (!phase) return pass_on(phase);
  // The local record first: it is up to date even when the console cannot be told.
  auto state = set_phase(*phase, message.value_or(phase_text));
  if (!state) return pass_on(state);
  auto config = load_config();
  if (!config) return pass_on(config);

  std::string url = console::console_base(config->console_url) + std::string(wire::kProgressPath);
  wire::ProgressRequest request{config->device_id,
                                config->device_token,
                                source,
                                std::string(wire_name(state->phase)),
                                state->message,
                                percent};
  auto sent = console::exchange({.url = url,
                                 .body = wire::to_json(request),
                                 .timeout = console::kProgressTimeout,
                                 .rejection = [](long, const std::string& excerpt) {
                                   return "progress rejected: " + excerpt;
                                 }});
  if (!sent) return pass_on(sent);
  platform::write_stdout(
      "progress ok phase=" + std::string(wire_name(state->phase)) + " percent=" +
      (percent ? "Some(" + std::to_string(*percent) + ")" : std::string("None")) + "\n");
  return {};
}
