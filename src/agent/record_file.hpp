#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/platform.hpp"

// Reads a whole file that must be UTF-8 text. Errors are the bare system error or
// "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);

// Reads a record file; errors get the context "read {path}".
Result<std::string> read_record(const std::filesystem::path& path);

// Replaces a record file atomically; errors get the context "write {path}".
Result<void> write_record(const std::filesystem::path& path, std::string_view text,
                          platform::FileAccess access = platform::FileAccess::Default);

// Writes a record file that is not there yet; errors get the context "write {path}". Returns
// false, leaving it as it is, when another process has written one meanwhile.
Result<bool> create_record(const std::filesystem::path& path, std::string_view text,
                           platform::FileAccess access = platform::FileAccess::Default);

// True when something exists at `path` (false when the system cannot tell).
bool file_exists(const std::filesystem::path& path);
