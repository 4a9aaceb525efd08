/*
 * Moves characters between sets: asking queues one, `settle` empties the queue into the held or
 * the left-out set, and `refuse_last` can take back only the latest `settle`, whose additions
 * `last_` records.
 */
#include "desk/glyph_set.hpp"

#include "common/text.hpp"

namespace desk {

void GlyphSet::add_fixed(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = next_code_point(text, pos);
    if (drawable(c)) glyphs_.insert(c);
  }
}

void GlyphSet::ask(char32_t c) {
  if (drawable(c) && !glyphs_.contains(c) && !left_out_.contains(c)) asked_.insert(c);
}

void GlyphSet::ask_text(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) ask(next_code_point(text, pos));
}

bool GlyphSet::settle(const std::function<bool(char32_t)>& in_font) {
  last_.clear();
  for (char32_t c : asked_) {
    // `add_fixed` may have added the character after it was asked for; it then costs no budget.
    if (glyphs_.contains(c)) continue;
    if (outside_ < kMostOutsideGlyphs && in_font(c)) {
      glyphs_.insert(c);
      last_.insert(c);
      ++outside_;
    } else {
      left_out_.insert(c);
    }
  }
  asked_.clear();
  return !last_.empty();
}

void GlyphSet::refuse_last() {
  for (char32_t c : last_) {
    glyphs_.erase(c);
    left_out_.insert(c);
  }
  // Gives the budget back, so later characters can use it.
  outside_ -= last_.size();
  last_.clear();
}

void GlyphSet::leave_out_asked() {
  left_out_.merge(asked_);
  asked_.clear();
}

}  // namespace desk
