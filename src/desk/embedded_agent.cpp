#include "desk/embedded_agent.hpp"

extern "C" const char tarvik_embedded_agent_start[];
extern "C" const char tarvik_embedded_agent_end[];
extern "C" const char tarvik_embedded_agent_sha256[];

namespace desk {

std::string_view embedded_agent() {
  return {tarvik_embedded_agent_start,
          static_cast<std::size_t>(tarvik_embedded_agent_end - tarvik_embedded_agent_start)};
}

std::string_view embedded_agent_sha256() { return {tarvik_embedded_agent_sha256, 64}; }

}  // namespace desk
