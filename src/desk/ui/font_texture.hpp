#pragma once

struct ImFontAtlas;

namespace desk::ui {

// The font atlas on the graphics card as one channel, read as white with the glyph's coverage
// as alpha: a quarter of the RGBA texture the renderer would make, and no RGBA copy in memory
// on the way there.
class FontTexture {
 public:
  FontTexture() = default;
  ~FontTexture();
  FontTexture(const FontTexture&) = delete;
  FontTexture& operator=(const FontTexture&) = delete;

  // Uploads the atlas's pixels (building it if needed) into a new texture, points the atlas at
  // it and frees the atlas's own copy. False, the texture drawn so far kept, when the atlas is
  // larger than the graphics card takes or the upload fails. Needs the window's graphics
  // context current.
  bool upload(ImFontAtlas& atlas);

 private:
  unsigned id_ = 0;
};

}  // namespace desk::ui
