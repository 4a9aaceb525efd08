#pragma once

#include <string_view>

namespace desk {

// The agent's program file of the same build, carried inside the client (see
// embedded_agent.S): written out byte for byte when no agent is found.
std::string_view embedded_agent();

}  // namespace desk
