#pragma once

// The window is laid out in logical units, as its sizes are written; a display's content scale
// (1.5 on a laptop at 150 %) says how many pixels a unit takes. Pure arithmetic: the window shell
// and its tests share it.
namespace desk {

// Below 1 the texts would be too small to read; above 4 no display needs it, and the fonts'
// atlas would outgrow the graphics card.
inline constexpr float kSmallestScale = 1.0f, kLargestScale = 4.0f;

// The scale used for what the system reports (horizontal and vertical; they differ on no real
// display): the larger, within the bounds; 1 for nonsense (zero, negative, not a number).
float usable_scale(float x, float y);

struct PixelSize {
  int width = 0, height = 0;
  bool operator==(const PixelSize&) const = default;
};

// Logical units as whole pixels at `scale`, rounded to the nearest.
int to_pixels(float units, float scale);
PixelSize to_pixels(PixelSize units, float scale);

// What the toolkit is told each frame: the display's size in units, and the framebuffer pixels
// a unit takes. `window` is the window's size as the system gives it (pixels on Windows and X11),
// `framebuffer` the drawing surface's. A minimised window (size 0) keeps `previous` scale.
struct LogicalDisplay {
  float width = 0, height = 0;
  float framebuffer_scale_x = 1, framebuffer_scale_y = 1;
};
LogicalDisplay logical_display(PixelSize window, PixelSize framebuffer, float scale,
                               const LogicalDisplay& previous);

// A position in units moved to the nearest whole pixel: a glyph half a pixel off is blurred.
float snap_to_pixel(float units, float scale);

}  // namespace desk
