#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "desk/flow_control.hpp"

// One run of the agent as the client makes it: started, judged by its exit code, and what it
// reported read back (client_contract.hpp).
namespace desk {

// Runs the agent and judges it by its exit code; `what` names the run in the failure, which
// carries the agent's own reason. The agent leaves its report in `private_dir` (none when
// empty). Returns what the run reported (an empty object when nothing).
Result<Json> run_agent(const std::filesystem::path& agent, const std::vector<std::string>& args,
                       const std::string& what, const std::filesystem::path& private_dir,
                       FlowControl& control);

// "1", or "0xc0000005" for a status with its highest bit set.
std::string exit_code_text(std::uint32_t code);

// The reason a failed agent run gives, as the client shows it: the agent's error without its
// "error: " mark, its lines joined into one, control characters escaped, invalid bytes replaced,
// and cut to kLongestReason bytes of whole characters with "…". Empty when it gave none.
inline constexpr std::size_t kLongestReason = 300;
std::string failure_reason(std::string_view agent_error);

}  // namespace desk
