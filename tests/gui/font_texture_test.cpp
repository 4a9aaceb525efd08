// The window's font texture on a real OpenGL 3 context (Mesa's, on the tests' display): the
// atlas's coverage in one channel, read as white with that coverage as alpha, and a rebuilt
// atlas replacing it in the same texture.

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <GL/glext.h>
#include <imgui.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "desk/ui/font_texture.hpp"
#include "window_setup.hpp"

namespace {

// What the texture holds now, one byte per pixel.
std::vector<unsigned char> texture_pixels(GLuint id, int width, int height) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

TEST(FontTexture, HoldsTheAtlasAsCoverageAndTakesARebuild) {
  setenv("DISPLAY", testing_support::test_display->name().c_str(), 1);
  ASSERT_TRUE(glfwInit());
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(64, 64, "font texture", nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  glfwMakeContextCurrent(window);
  ImGui::CreateContext();
  {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    desk::ui::FontTexture texture;
    for (float size : {13.0f, 40.0f}) {  // the second build is a larger atlas
      atlas.Clear();
      ImFontConfig config;
      config.SizePixels = size;
      atlas.AddFontDefault(&config);
      unsigned char* expected = nullptr;
      int width = 0, height = 0;
      atlas.GetTexDataAsAlpha8(&expected, &width, &height);
      std::vector<unsigned char> coverage(expected, expected + width * height);

      texture.upload(atlas);
      EXPECT_EQ(atlas.TexPixelsAlpha8, nullptr) << "the atlas's own copy is let go";
      auto id = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(atlas.TexID));
      ASSERT_NE(id, 0u);
      EXPECT_TRUE(texture_pixels(id, width, height) == coverage) << "size " << size;
      GLint swizzle[4] = {};
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
      EXPECT_EQ(swizzle[0], GL_ONE);
      EXPECT_EQ(swizzle[1], GL_ONE);
      EXPECT_EQ(swizzle[2], GL_ONE);
      EXPECT_EQ(swizzle[3], GL_RED) << "coverage is the alpha";
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
  }
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
}

}  // namespace
