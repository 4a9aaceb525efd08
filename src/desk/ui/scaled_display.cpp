/*
 * Converts one frame between framebuffer pixels and logical units, on the way in and on the way
 * out. The first function runs between the platform backend's new frame and ImGui::NewFrame, the
 * second on the finished vertices just before they are rendered. Both must get the same scale.
 */
#include "desk/ui/scaled_display.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cfloat>
#include <cmath>

namespace desk::ui {

void use_logical_units(GLFWwindow* window, float scale, LogicalDisplay& display) {
  PixelSize size, framebuffer;
  glfwGetWindowSize(window, &size.width, &size.height);
  glfwGetFramebufferSize(window, &framebuffer.width, &framebuffer.height);
  display = logical_display(size, framebuffer, scale, display);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(display.width, display.height);
  io.DisplayFramebufferScale = ImVec2(display.framebuffer_scale_x, display.framebuffer_scale_y);
  // -FLT_MAX is the toolkit's mark for no mouse; dividing it would lose that exact value.
  if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX)
    io.MousePos = ImVec2(io.MousePos.x / scale, io.MousePos.y / scale);
}

void snap_text_to_pixels(ImDrawData& data, float scale) {
  // At 1 or 2 whole units are whole pixels already.
  if (scale == std::floor(scale)) return;
  // Shapes take the atlas's white pixel (its baked lines are off between whole scales); every
  // other texture place is a glyph's.
  ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  for (int i = 0; i < data.CmdListsCount; ++i) {
    ImVector<ImDrawVert>& vertices = data.CmdLists[i]->VtxBuffer;
    for (ImDrawVert& vertex : vertices) {
      if (vertex.uv.x == white.x && vertex.uv.y == white.y) continue;
      vertex.pos.x = snap_to_pixel(vertex.pos.x, scale);
      vertex.pos.y = snap_to_pixel(vertex.pos.y, scale);
    }
  }
}

}  // namespace desk::ui
