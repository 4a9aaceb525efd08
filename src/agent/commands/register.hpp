#pragma once

#include <optional>
#include <string>

#include "common/error.hpp"

// Binds the machine to an order and tells the console. Falls back to a local binding when the
// console cannot be reached or answers unusably; fails only when the console refuses.
Result<void> run_register(const std::string& order_code,
                          const std::optional<std::string>& console_url);
