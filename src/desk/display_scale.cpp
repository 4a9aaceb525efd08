/*
 * Converts between logical units and pixels. usable_scale yields at least 1, which makes its
 * result fit as the divisor the other functions need.
 */
#include "desk/display_scale.hpp"

#include <algorithm>
#include <cmath>

namespace desk {

float usable_scale(float x, float y) {
  // An infinite or NaN side counts as 0, so (NaN, 2) gives 2 and (NaN, 0) gives 1.
  float larger = std::max(std::isfinite(x) ? x : 0.0f, std::isfinite(y) ? y : 0.0f);
  if (!(larger > 0)) return 1.0f;
  return std::clamp(larger, kSmallestScale, kLargestScale);
}

int to_pixels(float units, float scale) { return static_cast<int>(std::lround(units * scale)); }

PixelSize to_pixels(PixelSize units, float scale) {
  return {to_pixels(static_cast<float>(units.width), scale),
          to_pixels(static_cast<float>(units.height), scale)};
}

LogicalDisplay logical_display(PixelSize window, PixelSize framebuffer, float scale,
                               const LogicalDisplay& previous) {
  LogicalDisplay display;
  display.width = static_cast<float>(window.width) / scale;
  display.height = static_cast<float>(window.height) / scale;
  // Without this early return, a size of 0 would become the divisor below.
  if (window.width <= 0 || window.height <= 0) {
    display.framebuffer_scale_x = previous.framebuffer_scale_x;
    display.framebuffer_scale_y = previous.framebuffer_scale_y;
    return display;
  }
  display.framebuffer_scale_x = static_cast<float>(framebuffer.width) / display.width;
  display.framebuffer_scale_y = static_cast<float>(framebuffer.height) / display.height;
  return display;
}

// For example, 10.4 units at 1.5 are 15.6 pixels, rounded to 16, which is about 10.67 units.
float snap_to_pixel(float units, float scale) { return std::round(units * scale) / scale; }

}  // namespace desk
