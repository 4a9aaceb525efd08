/*
 * Queues mouse presses and releases and hands them on in order of arrival, at most one a call.
 */
#include "desk/press_timing.hpp"

#include <utility>

namespace desk {

void PressTiming::arrived(int button, int action, int mods) {
  if (held_.size() == kMostHeld) return;
  held_.push_back({button, action, mods, x_, y_});
}

std::optional<MousePress> PressTiming::next() {
  // The exchange comes first, so the flag is cleared even when nothing is held.
  if (std::exchange(settling_, false) || held_.empty()) return std::nullopt;
  MousePress press = held_.front();
  held_.pop_front();
  return press;
}

}  // namespace desk
