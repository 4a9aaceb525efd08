// What ChildStopper does alike on every system; starting and ending children is in
// posix_process.cpp and windows_process.cpp.

#include <mutex>

#include "platform/platform.hpp"

namespace platform {

bool ChildStopper::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool ChildStopper::begin(std::intptr_t child) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  child_ = child;
  return true;
}

void ChildStopper::end() {
  std::lock_guard lock(mutex_);
  child_.reset();
}

}  // namespace platform
