#include "agent/commands/heartbeat.hpp"

#include "agent/activity_log.hpp"
#include "agent/config.hpp"
#include "agent/console/answers.hpp"
#include "agent/console/exchange.hpp"
#include "agent/console/remote_commands.hpp"
#include "agent/job_state.hpp"
#include "agent/version.hpp"
#include "platform/platform.hpp"

namespace {

Json heartbeat_body(const AgentConfig& config, const JobState& state) {
  return {{"device_id", config.device_id},
          {"order_code", string_or_null(config.order_code)},
          {"device_token", string_or_null(config.device_token)},
          {"phase", wire_name(state.phase)},
          {"message", state.message},
          {"agent_version", kAgentVersion}};
}

// Tells the console the phase the commands left. Nothing about it can fail the heartbeat.
void sync_phase(const std::string& url, const AgentConfig& config) {
  auto state = load_state();
  if (!state) return;
  auto answer = console::post(url, heartbeat_body(config, *state), console::kPhaseSyncTimeout);
  if (console::is_success(console::answered_status(answer)))
    (void)append_log("phase sync → " + std::string(wire_name(state->phase)));
}

}  // namespace

Result<void> send_heartbeat() {
  auto config = load_config();
  if (!config) return pass_on(config);
  auto state = load_state();
  if (!state) return pass_on(state);
  std::string base = console::console_base(config->console_url);
  std::string url = base + "/api/devices/heartbeat";

  auto answer = console::post(url, heartbeat_body(*config, *state), console::kHeartbeatTimeout);
  if (!answer) {
    HttpFailure& failure = answer.error();
    if (failure.kind == HttpFailureKind::Build) return fail(std::move(failure.error));
    if (failure.kind == HttpFailureKind::Body) {
      if (!console::is_success(failure.status)) return fail("heartbeat failed: ");
      return fail(std::move(failure.error).context("decode heartbeat response"));
    }
    return fail(std::move(failure.error).context("POST " + url));
  }
  if (!console::is_success(answer->status)) return fail("heartbeat failed: " + answer->body);
  auto decoded = console::parse_heartbeat_response(answer->body);
  if (!decoded) return fail(std::move(decoded).error().context("decode heartbeat response"));
  if (!decoded->ok) return fail("heartbeat rejected: " + decoded->message.value_or("unknown"));

  std::string line = "heartbeat ok phase=" + std::string(wire_name(state->phase)) +
                     " pending=" + std::to_string(decoded->pending_commands.size());
  platform::write_stdout(line + "\n");
  if (auto logged = append_log(line); !logged) return logged;

  for (const auto& command : decoded->pending_commands) {
    if (auto handled = console::handle_command(base, *config, command); !handled) return handled;
  }
  if (!decoded->pending_commands.empty()) sync_phase(url, *config);
  return {};
}
