// Where a text breaks into lines: the rule of Chinese setting, at every width.

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "desk/line_wrap.hpp"

namespace {

// Every character one unit wide.
float characters(std::string_view piece) {
  float count = 0;
  // next_code_point moves `at` past the character it reads, so the loop has no step of its own.
  // Counting code points rather than bytes makes 一, three bytes in UTF-8, one unit wide.
  for (std::size_t at = 0; at < piece.size();) {
    next_code_point(piece, at);
    ++count;
  }
  return count;
}

// In the 。 case at width 4, 一二三四 would fit, but 。 would then open the next line, so 四 moves down
// with it: three units, then four. The space where "hello world" breaks belongs to neither line.
TEST(LineWrap, PunctuationStaysWithWhatItBelongsTo) {
  struct Case {
    const char* why;
    const char* text;
    float width;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"empty", "", 4, {}},
      {"exactly the width: one line", "一二三四", 4, {"一二三四"}},
      {"one over: the last character goes on", "一二三四五", 4, {"一二三四", "五"}},
      {"no line starts with 。: the character before it goes along",
       "一二三四。五六",
       4,
       {"一二三", "四。五六"}},
      {"nor with ，", "写入U盘，开机时按", 4, {"写入U", "盘，开机", "时按"}},
      {"two closing marks in a row go together", "一二三四）。五", 4, {"一二三", "四）。五"}},
      {"no line ends with （", "一二三（四五", 4, {"一二三", "（四五"}},
      {"nor with 「", "一二「三四五", 3, {"一二", "「三四", "五"}},
      {"a line of nothing but closing marks hangs over", "。。。。。", 2, {"。。。。。"}},
      {"a Latin word is kept whole", "hello world", 6, {"hello", "world"}},
      {"a line break is kept", "一二\n三", 4, {"一二", "三"}},
      {"a width of one", "一。二", 1, {"一。", "二"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The width function is passed in, so the breaks are checked without a font.
    EXPECT_EQ(desk::wrap_lines(c.text, c.width, characters), c.lines);
  }
}

}  // namespace
