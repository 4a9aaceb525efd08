#pragma once

#include "platform/platform.hpp"

// What each system finds of its volumes, beneath what volumes.cpp adds (the volumes a test
// describes). For posix_volumes.cpp and windows_volumes.cpp.
namespace platform::detail {

// The real volumes, and the real one holding `path`.
Result<std::vector<Volume>> real_volumes();
Result<Volume> real_volume_of(const std::filesystem::path& path);
// `root` as a volume, its disk and free space found as for a real one.
Result<Volume> volume_at(const std::filesystem::path& root);

}  // namespace platform::detail
