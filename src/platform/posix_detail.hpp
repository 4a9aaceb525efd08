#pragma once

#include <cstring>

#include "common/error.hpp"

// What the POSIX files of the platform share. For posix*.cpp only.
namespace platform::detail {

// The system's words for errno `code`.
// A system's error code in its words; a full disk (or quota) says so to whoever shows it.
inline Error system_error(int code) {
  return Error(std::strerror(code),
               code == ENOSPC || code == EDQUOT ? ErrorKind::DiskFull : ErrorKind::Unspecified);
}

}  // namespace platform::detail
