#pragma once

#include <string>
#include <string_view>

#include "platform/platform.hpp"

// What both systems' processes share: the lines of a ChildChannel as they arrive in pieces.
// For posix_process.cpp and windows_process.cpp.
namespace platform::detail {

class ChannelLines {
 public:
  explicit ChannelLines(ChildChannel& channel) : channel_(channel) {}
  // Hands each whole line in `bytes` (and in what came before) to the channel.
  void feed(std::string_view bytes);
  // The last line, when it had no line break.
  void finish();

 private:
  ChildChannel& channel_;
  std::string line_;
  bool cut_ = false;  // the line grew past the longest: the rest of it is dropped
};

}  // namespace platform::detail
