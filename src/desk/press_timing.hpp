#pragma once

#include <cstddef>
#include <deque>
#include <optional>

// When a mouse press reaches the toolkit, and where. Dear ImGui 1.86 reads the pointer's place
// once a frame, when the frame begins: a press and its release that come between two frames,
// the pointer leaving the window after them (a quick click at the window's edge, a slow frame),
// would be seen with no place at all, and lost. So each press and each release is handed on in
// a frame of its own, with the place the pointer had when it came. And it finds the window
// under the pointer from the last frame's windows: after a click changed what is shown, the
// next press waits for a frame drawn as it now is.
namespace desk {

struct MousePress {
  int button, action, mods;
  double x, y;  // where the pointer was, in the window's pixels
  bool operator==(const MousePress&) const = default;
};

class PressTiming {
 public:
  // The pointer's place as the window system reports its moves, in order with the presses.
  void moved(double x, double y) { x_ = x, y_ = y; }
  // A press or a release from the window system, where the pointer was last reported.
  void arrived(int button, int action, int mods);
  // Before a frame: the one to hand on in it, if any.
  std::optional<MousePress> next();
  // What the window shows changed in the frame just drawn (a click's action).
  void changed() { settling_ = true; }
  // Whether more wait: the next frame must come by itself.
  bool waiting() const { return !held_.empty() || settling_; }

  // The most kept: a flood of clicks costs no memory.
  static constexpr std::size_t kMostHeld = 64;

 private:
  std::deque<MousePress> held_;
  double x_ = -1, y_ = -1;
  bool settling_ = false;
};

}  // namespace desk
