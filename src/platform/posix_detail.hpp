#pragma once

#include <sys/types.h>

#include <cstring>
#include <optional>
#include <string>

#include "common/error.hpp"

// What the POSIX files of the platform share. For posix*.cpp only.
namespace platform::detail {

// The system's words for errno `code`.
// A system's error code in its words; a full disk (or quota) says so to whoever shows it.
inline Error system_error(int code) {
  return Error(std::strerror(code),
               code == ENOSPC || code == EDQUOT ? ErrorKind::DiskFull : ErrorKind::Unspecified);
}

// The disk a block device lies on: the device itself, or the disk a partition belongs to, as
// /sys tells ("sda" for sda1, "nvme0n1" for nvme0n1p2); none for a file system without a
// device (tmpfs, overlay) or one /sys does not know.
std::optional<std::string> disk_of(dev_t device);

}  // namespace platform::detail
