#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

class ProgressLine;

namespace zip {

// The path an entry may be written to, relative to the destination; nullopt for a name that
// holds a NUL, is absolute, names a drive, a root or an alternate data stream, would climb above
// the destination, or has a part that Windows takes for a device ("nul.txt", "COM1").
std::optional<std::filesystem::path> safe_relative_path(std::string_view name);

struct Extraction {
  std::vector<std::string> skipped;  // names of the entries left out for safety, in order
};

// Extracts every entry with a safe name into `destination`, in central-directory order; the
// others are skipped and named in the result. Refuses at once an archive that declares more
// than the destination's free space. Fails with "open {archive}" when the archive cannot be
// opened, otherwise with the reader's or the system's error (naming the path it concerns); then
// everything this run created under `destination` is removed again. `progress` hears of each
// piece written, the declared sizes of the entries extracted being its total.
Result<Extraction> extract_zip(const std::filesystem::path& archive,
                               const std::filesystem::path& destination,
                               ProgressLine* progress = nullptr);

}  // namespace zip
