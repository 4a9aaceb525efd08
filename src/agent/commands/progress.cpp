/*
 * Turns a phase given as text into a stored job phase, then posts that stored state to the console
 * and prints one confirmation line. The post takes its phase and message from what set_phase
 * returns and its identity from load_config, so both must succeed before the body can be built. A
 * failing step returns its error at once, so the confirmation appears only after a 2xx answer.
 */
#include "agent/commands/progress.hpp"

#include "agent/config.hpp"
#include "agent/console/exchange.hpp"
#include "agent/job_state.hpp"
#include "platform/platform.hpp"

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

  std::string url = console::console_base(config->console_url) + "/api/devices/progress";
  Json body = {{"device_id", config->device_id},
               {"device_token", string_or_null(config->device_token)},
               {"source", source},
               {"phase", wire_name(state->phase)},
               {"message", state->message},
               {"percent", percent ? Json(*percent) : Json(nullptr)}};
  auto sent = console::exchange({.url = url,
                                 .body = std::move(body),
                                 .timeout = console::kProgressTimeout,
                                 .rejection = [](long, const std::string& excerpt) {
                                   return "progress rejected: " + excerpt;
                                 }});
  if (!sent) return pass_on(sent);
  // A percent of 40 went out as the number 40 and prints as Some(40); one not given went out as
  // null and prints as None.
  platform::write_stdout(
      "progress ok phase=" + std::string(wire_name(state->phase)) + " percent=" +
      (percent ? "Some(" + std::to_string(*percent) + ")" : std::string("None")) + "\n");
  return {};
}
