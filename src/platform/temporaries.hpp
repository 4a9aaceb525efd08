#pragma once

#include <filesystem>

#include "common/error.hpp"

// The temporary files being written beside their destination (see platform.hpp), remembered
// so that an ending program can take away the unfinished ones. For posix.cpp and windows.cpp.
namespace platform::temporaries {

// Call once a temporary exists; false when the program is ending, and then the caller removes
// it and fails.
bool begin(const std::filesystem::path& path);
// Call once a temporary is renamed into place or removed.
void end(const std::filesystem::path& path);

// A new name for a temporary of `path`: `path` with ".{16 random hex}.tmp".
Result<std::filesystem::path> name_for(const std::filesystem::path& path);
// Whether `candidate` is such a name.
bool is_temporary_of(const std::filesystem::path& candidate, const std::filesystem::path& path);

}  // namespace platform::temporaries
