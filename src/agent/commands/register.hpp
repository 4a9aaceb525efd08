#pragma once

#include <optional>
#include <string>

#include "common/error.hpp"

// Built by a later change; fails with a clear error until then.
Result<void> run_register(const std::string& /*order_code*/,
                          const std::optional<std::string>& /*console_url*/);
