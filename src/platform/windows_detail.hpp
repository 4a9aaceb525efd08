#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

// What the Windows files of the platform share: text between UTF-8 and UTF-16, and the
// system's words for an error code. For windows*.cpp only.
namespace platform::detail {

// UTF-16 to UTF-8; nullopt when `wide` holds an unpaired surrogate.
std::optional<std::string> narrow(std::wstring_view wide);
std::wstring widen(std::string_view text);
// The system's message for `code`, without a final line break.
Error system_error(DWORD code);
// 100-nanosecond ticks since 1601 to nanoseconds since 1970, both UTC.
std::int64_t nanoseconds_since_1970(std::int64_t ticks);

}  // namespace platform::detail
