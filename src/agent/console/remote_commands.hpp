#pragma once

#include <optional>
#include <string>

#include "agent/config.hpp"
#include "agent/console/answers.hpp"
#include "common/error.hpp"

namespace console {

// The short Chinese phrase the activity log gets before a command runs.
std::string command_phrase(const RemoteCommand& command);

// Runs the command through the same handlers as the command line; returns the result text
// that is acknowledged.
Result<std::string> run_remote_command(const RemoteCommand& command);

// Tells the console how a command ended: POST "{base}/api/commands/{id}/ack", the id
// percent-encoded as one path segment.
Result<void> ack_command(const std::string& base, const AgentConfig& config,
                         const std::string& command_id, bool ok, const std::string& result);

// Logs, runs, reports and acknowledges one command. Fails only when the acknowledgement of a
// success fails, which ends the heartbeat.
Result<void> handle_command(const std::string& base, const AgentConfig& config,
                            const RemoteCommand& command);

}  // namespace console
