#pragma once

#include <string>

#include "agent/config.hpp"
#include "common/error.hpp"

namespace console {

// Tells the console how a command ended: POST "{base}/api/commands/{id}/ack", the id
// percent-encoded as one path segment. Fails with the client's error, "ack failed: {answer}"
// on a non-2xx answer, or the error of the log line that records it.
Result<void> ack_command(const std::string& base, const AgentConfig& config,
                         const std::string& command_id, bool ok, const std::string& result);

}  // namespace console
