/*
 * Checks how a strip of tabs is laid out in a given width and how a label is shortened to fit.
 * Both are pure calculations, so the tests pass in the tab count, the width, the first tab wanted
 * or a measuring function, and compare plain values.
 */
#include <gtest/gtest.h>

#include "common/text.hpp"
#include "desk/tab_strip.hpp"

namespace {

using namespace desk;

// Ten tabs at the least width of 64 with nine gaps of 4 need 676. An eleventh brings the arrows:
// 64 goes to them and 32 to eight gaps, so nine tabs share 580. Scrolling stops where the strip is
// still full: 64 tabs with 9 shown start at 55 at the latest.
TEST(TabStrip, EveryGroupStaysReachable) {
  struct Case {
    const char* why;
    std::size_t count;
    float width;
    std::size_t first;
    TabStrip expected;
  } cases[] = {
      {"four share the bar", 4, 700, 0, {0, 4, (700 - 12) / 4.0f, false}},
      {"as many as fit at the least width", 10, 10 * 64 + 9 * 4, 0, {0, 10, 64, false}},
      {"one more: arrows, and fewer shown",
       11,
       10 * 64 + 9 * 4,
       0,
       {0, 9, (676 - 64 - 32) / 9.0f, true}},
      {"scrolled", 64, 700, 20, {20, 9, (700 - 64 - 32) / 9.0f, true}},
      {"scrolled past the end: the last ones", 64, 700, 63, {55, 9, (700 - 64 - 32) / 9.0f, true}},
      {"one tab", 1, 700, 5, {0, 1, 700, false}},
      {"no room: one tab at least", 3, 10, 0, {0, 1, 1, true}},
      {"no tabs", 0, 700, 0, {0, 0, 0, false}},
  };
  for (const auto& c : cases) {
    TabStrip strip = TabStrip::lay_out(c.count, c.width, c.first);
    EXPECT_EQ(strip.first, c.expected.first) << c.why;
    EXPECT_EQ(strip.shown, c.expected.shown) << c.why;
    EXPECT_FLOAT_EQ(strip.tab_width, c.expected.tab_width) << c.why;
    EXPECT_EQ(strip.arrows, c.expected.arrows) << c.why;
  }
}

TEST(TabStrip, TextsFitTheirWidthWithAMark) {
  // Every character one unit wide, the mark too.
  auto measure = [](std::string_view text) {
    float width = 0;
    // The loop has no step of its own because next_code_point moves pos on. Counting code points
    // rather than bytes makes a Chinese character one unit wide.
    for (std::size_t pos = 0; pos < text.size();) next_code_point(text, pos), ++width;
    return width;
  };
  struct Case {
    const char* text;
    float width;
    const char* fitted;
  } cases[] = {
      {"Windows 11", 10, "Windows 11"}, {"Windows 11", 9, "Windows …"},   {"Windows 11", 1, "…"},
      {"Windows 11", 0.5f, ""},         {"视窗服务器版本", 4, "视窗服…"}, {"", 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_to_width(c.text, c.width, measure), c.fitted) << c.text;
  // A very long name costs only what fits of it.
  std::string huge(1 << 20, 'x');
  int measured = 0;
  auto counting = [&](std::string_view text) { return ++measured, measure(text); };
  EXPECT_EQ(fit_to_width(huge, 8, counting), "xxxxxxx…");
  // Taking one character off at a time would need over a million calls here.
  EXPECT_LT(measured, 20);
}

}  // namespace
