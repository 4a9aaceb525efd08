#pragma once

#include "desk/display_scale.hpp"

struct GLFWwindow;
struct ImDrawData;

// The toolkit works in logical units, as the window's sizes are written, and draws into the
// window's pixels: the display in units, each unit `scale` framebuffer pixels (the way the
// toolkit already works on displays that report sizes in points). No size of the layout needs
// to know the scale.
namespace desk::ui {

// After the toolkit's platform frame: its display size, framebuffer scale and mouse position
// from pixels to units.
void use_logical_units(GLFWwindow* window, float scale, LogicalDisplay& display);

// Before the frame is rendered, between whole scales: glyph quads moved onto whole pixels
// (the toolkit puts text on whole units, half pixels at 1.5). Shapes keep their places.
void snap_text_to_pixels(ImDrawData& data, float scale);

}  // namespace desk::ui
