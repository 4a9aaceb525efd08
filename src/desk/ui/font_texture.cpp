/*
 * Copies ImGui's glyph bitmap into an OpenGL texture and hands the texture's name to the atlas.
 * The replacement is filled under its own name, and the old texture is deleted only once OpenGL
 * reports no error, so a failed upload leaves id_ unchanged. The destructor deletes the texture
 * too, so it needs the graphics context current as well.
 */
#include "desk/ui/font_texture.hpp"

#include <GLFW/glfw3.h>  // with the system's GL header
#include <GL/glext.h>
#include <imgui.h>

#include <cstdint>

namespace desk::ui {

FontTexture::~FontTexture() {
  if (id_ != 0) glDeleteTextures(1, &id_);
}

bool FontTexture::upload(ImFontAtlas& atlas) {
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  if (pixels == nullptr || width <= 0 || height <= 0 || width > largest || height > largest)
    return false;
  // Errors left by earlier calls are drained first, or the check after glTexImage2D would blame
  // them on this texture.
  while (glGetError() != GL_NO_ERROR) {
  }
  GLuint id = 0;
  glGenTextures(1, &id);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Colour reads as one and alpha comes from the red channel: a byte of 255 samples as (1, 1, 1,
  // 1), a byte of 0 as (1, 1, 1, 0).
  const GLint white_with_coverage[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_with_coverage);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);  // rows of one byte per pixel
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
  bool failed = glGetError() != GL_NO_ERROR;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  if (failed) {  // out of memory, say: the texture drawn so far stays
    glDeleteTextures(1, &id);
    return false;
  }
  if (id_ != 0) glDeleteTextures(1, &id_);
  id_ = id;
  atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(id_)));
  atlas.ClearTexData();
  return true;
}

}  // namespace desk::ui
