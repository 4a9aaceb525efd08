// What ChildStopper does alike on every system; starting and ending children is in
// posix_process.cpp and windows_process.cpp.

#include <mutex>

#include "platform/platform.hpp"
#include "platform/process_detail.hpp"

namespace platform {

namespace detail {

// A line may span several calls: its start waits in line_ until the newline arrives, so "ab" then
// "c\n" gives one "abc".
void ChannelLines::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\n');
    std::string_view piece = bytes.substr(0, end);
    if (!cut_) {
      // Never wraps below zero, as line_ is never longer than the limit; the excess is dropped up
      // to the next newline.
      std::size_t room = kLongestChildLine - line_.size();
      line_.append(piece.substr(0, room));
      cut_ = piece.size() > room;
    }
    if (end == std::string_view::npos) return;
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (channel_.on_line) channel_.on_line(line_);
    line_.clear();
    cut_ = false;
    bytes.remove_prefix(end + 1);
  }
}

// Hands over a last line that had no newline.
void ChannelLines::finish() {
  if (!line_.empty() && channel_.on_line) channel_.on_line(line_);
  line_.clear();
}

}  // namespace detail

bool ChildStopper::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

// False when stop() came first: it saw no child to kill, so the caller must.
bool ChildStopper::begin(std::intptr_t child) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  child_ = child;
  return true;
}

// Keeps a later stop() from signalling a process id already reaped.
void ChildStopper::end() {
  std::lock_guard lock(mutex_);
  child_.reset();
}

}  // namespace platform
