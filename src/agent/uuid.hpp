#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/error.hpp"

// Formats 16 random bytes as a version 4 UUID: 36 lower-case characters, version nibble 4,
// variant bits 10.
std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);

// A new version 4 UUID from the system's cryptographic random source.
Result<std::string> new_uuid_v4();
