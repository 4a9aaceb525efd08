#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "common/error.hpp"

// The last `count` lines of `text`, split at "\n" with one "\r" before it dropped; a final
// line without a break counts, the empty rest after the last break does not.
std::vector<std::string_view> last_lines(std::string_view text, std::size_t count);

// Prints the last `lines` lines of the activity log, or "(no log yet)".
Result<void> run_logs(std::size_t lines);
