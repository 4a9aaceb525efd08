#pragma once

#include <string_view>

namespace desk {

// The agent's program file of the same build, carried inside the client (see
// embedded_agent.S): written out byte for byte when no agent is found.
std::string_view embedded_agent();

// Its SHA-256 in lower-case hex, taken as it was built: checking a copy against it reads none of
// the carried bytes (which would make every page of them resident).
std::string_view embedded_agent_sha256();

}  // namespace desk
