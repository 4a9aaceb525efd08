#pragma once

#include <string>
#include <string_view>

namespace desk {

// Lines from outside (release notes, what a backup left out) as the run log shows them inside
// an entry of its own: each made one safe line and marked "│ ", so that none can pass for an
// entry of the log.
std::string quoted_block(std::string_view lines);

}  // namespace desk
