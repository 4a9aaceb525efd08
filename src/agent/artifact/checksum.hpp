#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

class ProgressLine;

// Checksums in canonical form: 64 lower-case hexadecimal digits of SHA-256.

// The first white-space separated token of `text`, without a leading "sha256:", lower-cased.
// Fails with "invalid sha256 checksum: {text}" unless that is 64 hexadecimal digits.
Result<std::string> normalize_sha256(std::string_view text);

// sha256_file reads in chunks of this size.
inline constexpr std::size_t kSha256FileChunk = 1 << 20;

// The file's SHA-256. Reading overlaps hashing, so a large file hashes at the processor's
// speed; `progress` hears of each piece hashed, the file's size being its total. Fails with
// "open {path}", or the system's read error.
Result<std::string> sha256_file(const std::filesystem::path& path,
                                ProgressLine* progress = nullptr);

// Fails with "sha256 mismatch for {path}: expected {}, got {}" unless the file's checksum is
// `expected` (normalized first; the file is left in place either way).
Result<void> verify_sha256(const std::filesystem::path& path, std::string_view expected,
                           ProgressLine* progress = nullptr);
