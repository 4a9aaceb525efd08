#include "agent/commands/register.hpp"

#include "agent/config.hpp"
#include "agent/console/exchange.hpp"
#include "agent/job_state.hpp"
#include "agent/snapshot.hpp"
#include "agent/version.hpp"
#include "common/text.hpp"
#include "net/http_client.hpp"
#include "platform/platform.hpp"
#include "wire/endpoints.hpp"
#include "wire/records.hpp"

namespace {

// Sends the registration; a value for an answer that decoded, an error for every failure.
Result<wire::RegisterAnswer> send_registration(const AgentConfig& config,
                                               const std::string& order_code) {
  std::string url = config.console_url + std::string(wire::kRegisterPath);
  wire::RegisterRequest request;
  request.device_id = config.device_id;
  request.order_code = order_code;
  request.hostname = computer_name();
  request.agent_version = std::string(kAgentVersion);
  auto answer = console::exchange({.url = url,
                                   .body = wire::to_json(request),
                                   .timeout = console::kRegisterTimeout,
                                   .reads_answer = true,
                                   .rejection = [](long status, const std::string& excerpt) {
                                     return "HTTP " + http_status_line(status) + ": " + excerpt;
                                   }});
  if (!answer) return pass_on(answer);
  auto decoded = wire::read_register_answer(*answer);
  if (!decoded)
    return fail(std::move(decoded).error().context("decode: " + console::answer_excerpt(*answer)));
  return decoded;
}

}  // namespace

Result<void> run_register(const std::string& order_code,
                          const std::optional<std::string>& console_url) {
  auto config = load_config();
  if (!config) return pass_on(config);
  if (console_url) config->console_url = console::console_base(*console_url);
  config->order_code = order_code;

  auto answer = send_registration(*config, order_code);
  // Transport errors, non-2xx statuses and undecodable bodies all arrive here as errors, so even
  // an HTTP 500 ends in a local binding and a successful return.
  if (!answer) {
    if (auto saved = save_config(*config); !saved) return saved;
    std::string message =
        "local bind " + order_code + "; console unreachable: " + answer.error().outermost();
    if (auto set = set_phase(Phase::Registered, message); !set) return pass_on(set);
    platform::write_stderr("warning: console unreachable, saved local binding only\n");
    platform::write_stdout(
        one_line("registered(local) device_id=" + config->device_id + " order=" + order_code) +
        "\n");
    return {};
  }
  // A refusal is a decoded answer with ok false. Returning before save_config keeps the previously
  // stored address, order and token.
  if (!answer->ok) return fail("console rejected register: " + answer->message.value_or("unknown"));
  // An answer without a token leaves the one already held in place.
  if (answer->device_token) config->device_token = answer->device_token;
  if (auto saved = save_config(*config); !saved) return saved;
  if (auto set = set_phase(Phase::Registered, "bound to order " + order_code); !set)
    return pass_on(set);
  platform::write_stdout(
      one_line("registered device_id=" + config->device_id + " order=" + order_code) + "\n");
  return {};
}
