/*
 * Names the program and takes its version from the product header.
 */
#pragma once

#include <string_view>

#include "product.hpp"

inline constexpr std::string_view kProgramName = "corvane";
inline constexpr std::string_view kAgentVersion = product::kAgentVersion;
