/*
 * Checks how a glyph set admits characters from outside text up to a fixed budget. Characters are
 * first asked for, then settled against a predicate that tells what the font holds; those refused
 * or over the budget are remembered as left out. The last settled batch can still be taken back,
 * so the order of calls matters.
 */
#include <gtest/gtest.h>

#include "desk/glyph_set.hpp"

namespace {

using namespace desk;

TEST(GlyphSet, TheBudgetOfOutsideText) {
  auto all_in_font = [](char32_t) { return true; };
  struct Case {
    const char* why;
    std::size_t asked;
    std::size_t added;
  } cases[] = {
      {"none", 0, 0},
      {"one", 1, 1},
      {"exactly the budget", desk::GlyphSet::kMostOutsideGlyphs,
       desk::GlyphSet::kMostOutsideGlyphs},
      {"one over", desk::GlyphSet::kMostOutsideGlyphs + 1, desk::GlyphSet::kMostOutsideGlyphs},
  };
  for (const auto& c : cases) {
    desk::GlyphSet set;
    set.add_fixed("安装 abc");
    for (std::size_t i = 0; i < c.asked; ++i) set.ask(static_cast<char32_t>(0x5000 + i));
    set.ask(U'安');  // already there: not asked
    set.settle(all_in_font);
    EXPECT_EQ(set.outside_count(), c.added) << c.why;
    // The fixed text brings 6 distinct glyphs, the space among them, and they do not count against
    // the budget.
    EXPECT_EQ(set.glyphs().size(), 6 + c.added) << c.why;
    if (c.asked > c.added) {
      EXPECT_TRUE(set.left_out(static_cast<char32_t>(0x5000 + c.asked - 1))) << c.why;
    }
  }
  desk::GlyphSet set;
  set.ask(U'\U0001F600');  // outside the basic plane
  set.ask(0x1F);           // a control
  EXPECT_FALSE(set.has_asked());
  set.ask(U'猫');
  set.ask(U'\uE000');
  EXPECT_TRUE(set.settle([](char32_t c) { return c != 0xE000; }));
  EXPECT_TRUE(set.left_out(0xE000)) << "not in the font";
  set.refuse_last();
  EXPECT_TRUE(set.left_out(U'猫'));
  EXPECT_EQ(set.outside_count(), 0u);
}

}  // namespace
