#pragma once

#include "platform/platform.hpp"

// What each system finds of its whole disks, beneath what disks.cpp adds (the disks a test
// names). For posix_disks.cpp and windows_disks.cpp.
namespace platform::detail {

extern const char kPathListSeparator;

Result<std::vector<DiskInfo>> real_disks();
// The block device or image file at `path` as a removable USB disk named by its path, its
// serial telling this very file (or device) from another put in its place.
Result<DiskInfo> test_disk(const std::filesystem::path& path);

}  // namespace platform::detail
