#pragma once

#include <string_view>

inline constexpr std::string_view kProgramName = "corvane";
inline constexpr std::string_view kAgentVersion = "0.1.0";
