#include "agent/commands/progress.hpp"

#include "agent/config.hpp"
#include "agent/job_state.hpp"

Result<void> report_progress(const std::string& phase_text,
                             const std::optional<std::string>& message,
                             std::optional<std::uint32_t> percent, const std::string& source) {
  auto phase = parse_phase(phase_text);
  if (!phase) return pass_on(phase);
  auto state = set_phase(*phase, message.value_or(phase_text));
  if (!state) return pass_on(state);
  auto config = load_config();
  if (!config) return pass_on(config);
  (void)percent;
  (void)source;
  return fail("report to console: the console link is not part of this build yet");
}
