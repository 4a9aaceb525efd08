#pragma once

#include <optional>
#include <string>

#include "agent/config.hpp"
#include "wire/records.hpp"
#include "common/error.hpp"

// The commands a console queues for this machine, run through the same handlers as the
// command line.

// The short Chinese phrase the activity log gets before a command runs.
std::string command_phrase(const wire::RemoteCommand& command);

// Runs the command through the same handlers as the command line; returns the result text
// that is acknowledged.
Result<std::string> run_remote_command(const wire::RemoteCommand& command);

// Logs, runs, reports and acknowledges one command. Fails only when the acknowledgement of a
// success fails, which ends the heartbeat.
Result<void> handle_command(const std::string& base, const AgentConfig& config,
                            const wire::RemoteCommand& command);
