// What File does alike on every system; the rest is in posix.cpp and windows.cpp.

#include <utility>

#include "platform/platform.hpp"

namespace platform {

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      temporary_(std::move(other.temporary_)),
      destination_(std::move(other.destination_)) {
  other.temporary_.clear();
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    temporary_ = std::move(other.temporary_);
    destination_ = std::move(other.destination_);
    other.temporary_.clear();
  }
  return *this;
}

File::~File() { close(); }

}  // namespace platform
