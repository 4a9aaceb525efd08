#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desk/font_choice.hpp"
#include "desk/glyph_set.hpp"

struct ImFont;
struct ImFontAtlas;

// The window's fonts: one per text size, all from one copy of the CJK font file, with the
// glyphs of every text the window shows; a glyph that first arrives later is added by
// building a new atlas between frames, which replaces the old one only once it is whole and on
// the graphics card.
namespace desk::ui {

inline constexpr std::array<float, 9> kTextSizes = {11, 12, 13, 13.5f, 14, 15, 16, 18, 22};

// True when stb_truetype can read `bytes` as a font (Dear ImGui aborts on one it cannot).
bool is_usable_font(std::string_view bytes);

class Fonts {
 public:
  // Puts a built atlas on the graphics card; false when it cannot (too large, an error).
  using Upload = std::function<bool(ImFontAtlas&)>;

  // Takes the chosen CJK font, or none (then the toolkit's own font serves every size).
  explicit Fonts(std::optional<FontChoice> choice);
  ~Fonts();
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;

  bool has_cjk() const { return choice_.has_value(); }

  // The display's content scale: the fonts are rasterised at their sizes times it and drawn at
  // their sizes in units, so that text stays sharp. A change asks for a rebuild; when that
  // build fails (the atlas too large for the graphics card), the old atlas stays and scale()
  // is its scale again.
  void set_scale(float scale);
  float scale() const { return scale_; }

  // The atlas the toolkit's context draws with: give it to ImGui::CreateContext. A build
  // replaces it, and points the context's fonts at the new one.
  ImFontAtlas* atlas() const { return atlas_.get(); }

  // Glyphs for the next build: of the program's own texts (all of them), and of text from
  // outside (within the glyph budget).
  void add_fixed(std::string_view text);
  void add_outside(std::string_view text);

  // Builds a new atlas (2048 wide, times the scale rounded up) with the glyphs gathered so far and,
  // when `upload` takes it, makes it the context's; false when nothing changed or the new atlas was
  // refused (then the old one stays and the new glyphs are left out). The file's bytes are let go
  // afterwards and read again for a later build; when that read fails, the atlas stays as it is.
  bool build(const Upload& upload = [](ImFontAtlas&) { return true; });
  // Does the rasterising of the next build() ahead of it, on any thread, so long as nothing
  // else uses these fonts meanwhile; build() then only offers the atlas to `upload`. A change of
  // scale in between drops what was prepared.
  void prepare();

  // The font for a text size of kTextSizes.
  ImFont* at(float size) const;

  // Looks at a text about to be drawn at `size`: a glyph its font lacks is asked for, and
  // rebuild_needed() becomes true; the next build adds it at every size if the file has it and
  // the budget allows.
  void note(std::string_view text, float size);
  bool rebuild_needed() const { return glyphs_.has_asked() || scale_changed_; }

  const GlyphSet& glyphs() const { return glyphs_; }

 private:
  // A new atlas of the glyphs gathered, built; nullptr when the build fails.
  std::unique_ptr<ImFontAtlas> build_atlas();
  // What build() offers: nothing when nothing changed (or the file is gone), else an atlas
  // (nullptr when its build failed).
  struct Next {
    bool offered = false;
    std::unique_ptr<ImFontAtlas> atlas;
  };
  Next next_atlas();

  std::optional<FontChoice> choice_;  // its bytes only while a build needs them
  GlyphSet glyphs_;
  std::unique_ptr<ImFontAtlas> atlas_;
  float scale_ = 1.0f;
  float built_scale_ = 1.0f;  // the scale of the atlas in use
  bool scale_changed_ = false;
  std::array<ImFont*, kTextSizes.size()> fonts_{};
  std::optional<Next> prepared_;
};

}  // namespace desk::ui
