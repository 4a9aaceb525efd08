#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/platform.hpp"

// Reads a whole file that must be UTF-8 text; errors name it ("read {path}: …").
Result<std::string> read_text_file(const std::filesystem::path& path);

// True when something exists at `path` (false when the system cannot tell).
bool file_exists(const std::filesystem::path& path);
