/*
 * Computes how many tabs a width holds and where a label is cut, from the caller's numbers and
 * measuring function alone.
 */
#include "desk/tab_strip.hpp"

#include <algorithm>
#include <cmath>

#include "common/text.hpp"

namespace desk {

TabStrip TabStrip::lay_out(std::size_t count, float width, std::size_t first) {
  TabStrip strip;
  if (count == 0 || width <= 0) return strip;
  // n tabs need only n - 1 gaps, so one gap is added to the room: 200 gives 204 / 68 = 3 tabs.
  auto fitting = [](float room) {
    return static_cast<std::size_t>(
        std::max(0.0f, std::floor((room + kGap) / (kMinTabWidth + kGap))));
  };
  float room = width;
  if (fitting(room) < count) {
    strip.arrows = true;
    room -= 2 * (kArrowWidth + kGap);
  }
  // One tab is shown even when none fits at the minimum width. Five tabs in 300 need arrows,
  // leaving 236: three tabs, each 76 wide.
  strip.shown = std::clamp<std::size_t>(fitting(room), 1, count);
  strip.first = std::min(first, count - strip.shown);
  strip.tab_width = std::max(
      1.0f, (room - kGap * static_cast<float>(strip.shown - 1)) / static_cast<float>(strip.shown));
  return strip;
}

std::string fit_to_width(std::string_view text, float width,
                         const std::function<float(std::string_view)>& measure) {
  constexpr std::string_view kEllipsis = "…";
  const float mark = measure(kEllipsis);
  // Character by character, so that a long text costs only what fits of it.
  float used = 0;
  // The last end that still leaves room for the mark, remembered because the overflow shows only
  // later.
  std::size_t fits_with_mark = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    next_code_point(text, pos);
    used += measure(text.substr(start, pos - start));
    if (used > width) {
      if (fits_with_mark == std::string_view::npos)
        return mark <= width ? std::string(kEllipsis) : "";
      return std::string(text.substr(0, fits_with_mark)) + std::string(kEllipsis);
    }
    if (used + mark <= width) fits_with_mark = pos;
  }
  return std::string(text);
}

}  // namespace desk
