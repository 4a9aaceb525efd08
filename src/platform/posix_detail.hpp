#pragma once

#include <cstring>

#include "common/error.hpp"

// What the POSIX files of the platform share. For posix*.cpp only.
namespace platform::detail {

// The system's words for errno `code`.
inline Error system_error(int code) { return Error(std::strerror(code)); }

}  // namespace platform::detail
