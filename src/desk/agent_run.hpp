#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/client_contract.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "desk/flow_control.hpp"

// One run of the agent as the client makes it: started, judged by its exit code, and what it
// reported on its channel read as it comes (client_contract.hpp).
namespace desk {

// Where a long step of the run stands, as the agent reports it a few times a second.
using ProgressSink = std::function<void(const StepProgress&)>;

// Runs the agent and judges it by its exit code; `what` names the run in the failure, which
// carries the agent's own reason and the kind of failure it reported (a crash is Crashed, a
// stop by the user Stopped). Returns what the run reported (an empty object when nothing).
Result<Json> run_agent(const std::filesystem::path& agent, const std::vector<std::string>& args,
                       const std::string& what, FlowControl& control,
                       const ProgressSink& on_progress = {});

// Whether an exit code is the agent's own answer (0 done, 1 failed, 2 a usage error) rather
// than a crash or an end from outside.
bool is_agent_answer(std::uint32_t code);

// "1", or "0xc0000005" for a status with its highest bit set.
std::string exit_code_text(std::uint32_t code);

// The reason a failed agent run gives, as the client shows it: the agent's error without its
// "error: " mark, its lines joined into one, control characters escaped, invalid bytes replaced,
// and cut to kLongestReason bytes of whole characters with "…". Empty when it gave none.
inline constexpr std::size_t kLongestReason = 300;
std::string shown_text(std::string_view agent_error);

}  // namespace desk
