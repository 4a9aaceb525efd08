#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// The group tabs' layout as data: as many tabs as fit, each at least kMinTabWidth wide, and
// arrows at both ends when not all of them do, so that every group stays reachable.
namespace desk {

struct TabStrip {
  static constexpr float kMinTabWidth = 64;
  static constexpr float kGap = 4;
  static constexpr float kArrowWidth = 28;

  std::size_t first = 0;  // the first tab shown
  std::size_t shown = 0;  // how many
  float tab_width = 0;
  bool arrows = false;  // "‹" before the tabs and "›" after them

  // The layout of `count` tabs in `width`, starting at `first` (moved back when it would leave
  // room at the end).
  static TabStrip lay_out(std::size_t count, float width, std::size_t first);
};

// `text` cut to fit `width` as `measure` measures it, ending in "…" when cut; whole characters
// only. Empty when not even "…" fits.
std::string fit_to_width(std::string_view text, float width,
                         const std::function<float(std::string_view)>& measure);

}  // namespace desk
