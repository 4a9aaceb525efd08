#pragma once

#include <chrono>
#include <cstdint>

// When the window draws: it waits for input while idle and draws continuously, about 60 frames
// a second, only while it must: the first 40 frames, while a flow runs, and a few frames after
// input (the toolkit needs a frame of hover before a click lands).
namespace desk {

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::microseconds kFrameTime{16667};
  static constexpr std::uint32_t kStartupFrames = 40;
  static constexpr std::uint32_t kFramesAfterInput = 3;

  // Call after each frame is drawn.
  void frame_drawn(Clock::time_point now) {
    ++frames_;
    if (after_input_ > 0) --after_input_;
    last_frame_ = now;
  }
  // Call when input (or anything the window system reports) has arrived.
  void input_seen() { after_input_ = kFramesAfterInput; }

  // Whether the next frame comes by itself; then `next_frame()` is when.
  bool continuous(bool running) const {
    return running || frames_ < kStartupFrames || after_input_ > 0;
  }
  Clock::time_point next_frame() const { return last_frame_ + kFrameTime; }
  std::uint32_t frames() const { return frames_; }

 private:
  std::uint32_t frames_ = 0;
  std::uint32_t after_input_ = 0;
  Clock::time_point last_frame_{};
};

}  // namespace desk
