#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/error.hpp"

namespace zip {

// The path an entry may be written to, relative to the destination; nullopt for a name that
// holds a NUL, is absolute, names a drive or a root, or would climb above the destination.
std::optional<std::filesystem::path> safe_relative_path(std::string_view name);

// Extracts every entry with a safe name into `destination`, in central-directory order; other
// entries are skipped. Fails with "open {archive}" when the archive cannot be opened, otherwise
// with the reader's or the system's error; files already written stay.
Result<void> extract_zip(const std::filesystem::path& archive,
                         const std::filesystem::path& destination);

}  // namespace zip
