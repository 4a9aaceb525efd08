#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// A handle closed when it goes: no path out of a function can forget one. Empty holds
// INVALID_HANDLE_VALUE; a null handle (what some calls return on failure) counts as empty too.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~OwnedHandle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (*this) CloseHandle(handle_);
    handle_ = handle;
  }
  // Closes now, saying whether the system did.
  bool close() {
    bool closed = !*this || CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace platform::detail
