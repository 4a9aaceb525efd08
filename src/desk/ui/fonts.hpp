#pragma once

#include <array>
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
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;

  bool has_cjk() const { return choice_.has_value(); }

  // Glyphs for the next build.
  void add_text(std::string_view text);

  // (Re)builds the atlas of the current toolkit context (2048 wide) with the glyphs gathered
  // so far; false when nothing changed. The file's bytes are let go afterwards and read again
  // for a later build; when that read fails, the atlas stays as it is.
  bool build();

  // The font for a text size of kTextSizes.
  ImFont* at(float size) const;

  // Looks at a text about to be drawn at `size`: a glyph its font lacks is gathered, and
  // rebuild_needed() becomes true; the next build adds it at every size if the file has it.
  void note(std::string_view text, float size);
  bool rebuild_needed() const { return !asked_.empty(); }

 private:
  void build_atlas();

  std::optional<FontChoice> choice_;  // its bytes only while a build needs them
  std::set<char32_t> glyphs_;         // at every size
  std::set<char32_t> asked_;          // noted since the last build
  std::set<char32_t> not_in_file_;    // noted, and the file lacks them: never asked again
  std::array<ImFont*, kTextSizes.size()> fonts_{};
};

}  // namespace desk::ui
