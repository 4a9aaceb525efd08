#pragma once

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "desk/font_choice.hpp"

struct ImFont;

// The window's fonts: one per text size, all from one copy of the CJK font file, with the
// glyphs of every text the window shows; a glyph that first arrives later is added by
// rebuilding the atlas between frames.
namespace desk::ui {

inline constexpr std::array<float, 9> kTextSizes = {11, 12, 13, 13.5f, 14, 15, 16, 18, 22};

// True when stb_truetype can read `bytes` as a font (Dear ImGui aborts on one it cannot).
bool is_usable_font(std::string_view bytes);

class Fonts {
 public:
  // Takes the chosen CJK font, or none (then the toolkit's own font serves every size).
  explicit Fonts(std::optional<FontChoice> choice);
  ~Fonts();
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;

  bool has_cjk() const { return choice_.has_value(); }

  // Glyphs for the next build.
  void add_text(std::string_view text);

  // (Re)builds the atlas of the current toolkit context with the glyphs gathered so far.
  // Returns the atlas height (its width is 2048).
  int build();

  // Call before the toolkit's context is destroyed: the atlas must not free the font file's
  // bytes, which belong to this object.
  void release_font_bytes();

  // The font for a text size of kTextSizes.
  ImFont* at(float size) const;

  // Looks at a text about to be drawn: a glyph the atlas lacks but the font file has is
  // gathered, and rebuild_needed() becomes true.
  void note(std::string_view text);
  bool rebuild_needed() const { return rebuild_needed_; }

 private:
  struct State;  // stb_truetype's view of the file, and the glyph ranges the atlas reads
  std::optional<FontChoice> choice_;
  std::unique_ptr<State> state_;
  std::set<char32_t> glyphs_;       // at every size
  std::array<ImFont*, kTextSizes.size()> fonts_{};
  bool rebuild_needed_ = false;
};

}  // namespace desk::ui
