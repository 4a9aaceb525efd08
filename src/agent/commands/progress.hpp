#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.hpp"

// Sets the local phase (message: `message`, else the phase text as typed), then reports it to
// the console. The local state stays set when the report fails.
Result<void> report_progress(const std::string& phase, const std::optional<std::string>& message,
                             std::optional<std::uint32_t> percent, const std::string& source);
