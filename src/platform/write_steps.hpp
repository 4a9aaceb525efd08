#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/error.hpp"
#include "platform/platform.hpp"

// The steps of writing a whole file under a temporary name beside it, then moving it into
// place. Their order is the same everywhere (write_file.cpp); each step is the system's own
// (posix.cpp, windows.cpp). Errors carry the system's text alone: the caller names the file.
namespace platform::detail {

// A new temporary file beside `path`, opened for writing with `access`; its name goes to
// `name`. Until it is moved or removed, an ending program takes it away.
Result<std::intptr_t> create_temporary(const std::filesystem::path& path, FileAccess access,
                                       std::filesystem::path& name);
// Writes all of `bytes`, waits until they are on the disk, and closes `handle`, whatever
// happens.
Result<void> write_sync_close(std::intptr_t handle, std::string_view bytes);
// Removes a temporary that is not going to be moved into place.
void remove_temporary(const std::filesystem::path& name);
// Moves the temporary `name` over `path`, replacing the entry there (a link is replaced, not
// followed); removes it when that fails.
Result<void> move_temporary(const std::filesystem::path& name, const std::filesystem::path& path);
// The same where nothing is at `path` yet; false, the temporary removed, where something is.
Result<bool> move_temporary_if_free(const std::filesystem::path& name,
                                    const std::filesystem::path& path);
// Gives the file at `from` the new name `name` as well (a hard link); false where the system
// cannot (another volume, a file system without them).
bool second_name(const std::filesystem::path& from, const std::filesystem::path& name);

}  // namespace platform::detail
