#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string_view>

// Which characters the window's font atlas holds. The program's own texts are always in it;
// text from outside (a catalog, the machine overview, a console's release notes) adds at most
// kMostOutsideGlyphs characters over the whole run, so that no text can grow the atlas past
// what a graphics card takes: a character beyond that is left out, and drawn as the replacement
// mark.
namespace desk {

class GlyphSet {
 public:
  static constexpr std::size_t kMostOutsideGlyphs = 1024;

  // The atlas holds characters of the basic plane, from U+0020 on.
  static bool drawable(char32_t c) { return c >= 0x20 && c <= 0xFFFF; }

  // The program's own text: every drawable character is in the next build.
  void add_fixed(std::string_view text);
  // Asks for a character of outside text, unless the atlas has it or it was left out.
  void ask(char32_t c);
  void ask_text(std::string_view text);
  bool has_asked() const { return !asked_.empty(); }

  // Settles what was asked: each character the font has (`in_font`) joins the atlas while the
  // budget lasts; the others are left out and never asked for again. True when the set grew.
  bool settle(const std::function<bool(char32_t)>& in_font);
  // The characters the last settle added could not be built after all (the atlas failed or
  // would not fit): they are left out.
  void refuse_last();
  // Leaves out whatever is asked, without settling: the font file cannot be read any more.
  void leave_out_asked();

  const std::set<char32_t>& glyphs() const { return glyphs_; }
  std::size_t outside_count() const { return outside_; }
  bool left_out(char32_t c) const { return left_out_.contains(c); }

 private:
  std::set<char32_t> glyphs_;    // in the atlas: fixed and outside
  std::size_t outside_ = 0;      // how many of them came from outside
  std::set<char32_t> asked_;     // since the last settle
  std::set<char32_t> last_;      // what the last settle added
  std::set<char32_t> left_out_;  // never asked for again
};

}  // namespace desk
