#include "agent/commands/heartbeat.hpp"

#include "agent/activity_log.hpp"
#include "agent/commands/remote_commands.hpp"
#include "agent/config.hpp"
#include "agent/console/exchange.hpp"
#include "agent/job_state.hpp"
#include "agent/version.hpp"
#include "platform/platform.hpp"
#include "wire/endpoints.hpp"
#include "wire/records.hpp"

namespace {

Json heartbeat_body(const AgentConfig& config, const JobState& state) {
  return wire::to_json(wire::HeartbeatRequest{
      config.device_id, config.order_code, config.device_token, std::string(wire_name(state.phase)),
      state.message, std::string(kAgentVersion)});
}

// Tells the console the phase the commands left. Nothing about it can fail the heartbeat.
void sync_phase(const std::string& url, const AgentConfig& config) {
  // Loaded again because the commands may have moved the job to another phase since the
  // heartbeat's body was built.
  auto state = load_state();
  if (!state) return;
  // The rejection text can be empty, as only success is looked at afterwards.
  auto synced = console::exchange({.url = url,
                                   .body = heartbeat_body(config, *state),
                                   .timeout = console::kPhaseSyncTimeout,
                                   .names_address = false,
                                   .rejection = [](long, const std::string&) { return ""; }});
  if (synced) (void)append_log("phase sync → " + std::string(wire_name(state->phase)));
}

}  // namespace

Result<void> send_heartbeat() {
  auto config = load_config();
  if (!config) return pass_on(config);
  auto state = load_state();
  if (!state) return pass_on(state);
  std::string base = console::console_base(config->console_url);
  std::string url = base + std::string(wire::kHeartbeatPath);

  auto answer = console::exchange(
      {.url = url,
       .body = heartbeat_body(*config, *state),
       .timeout = console::kHeartbeatTimeout,
       .reads_answer = true,
       .rejection = [](long, const std::string& excerpt) { return "heartbeat failed: " + excerpt; },
       .unreadable_answer_context = "decode heartbeat response"});
  if (!answer) return pass_on(answer);
  auto decoded = wire::read_heartbeat_answer(*answer);
  if (!decoded) return with_context(std::move(decoded), "decode heartbeat response");
  if (!decoded->ok) return fail("heartbeat rejected: " + decoded->message.value_or("unknown"));

  std::string line = "heartbeat ok phase=" + std::string(wire_name(state->phase)) +
                     " pending=" + std::to_string(decoded->pending_commands.size());
  platform::write_stdout(line + "\n");
  if (auto logged = append_log(line); !logged) return logged;

  for (const auto& command : decoded->pending_commands) {
    if (auto handled = handle_command(base, *config, command); !handled) return handled;
  }
  if (!decoded->pending_commands.empty()) sync_phase(url, *config);
  return {};
}
