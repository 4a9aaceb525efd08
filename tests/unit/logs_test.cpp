/*
 * Checks how the last lines are taken from a log's text.
 */
#include "agent/commands/logs.hpp"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string_view>;

// A final break ends its line and does not start an empty one. One carriage return before a break
// belongs to the break, so "a\r\r\n" keeps one, and a return without a break stays in the line.
TEST(LastLines, SplitsLikeTheLogIsWritten) {
  struct Case {
    const char* why;
    std::string_view text;
    std::size_t count;
    Lines expected;
  } cases[] = {
      {"empty file", "", 5, {}},
      {"fewer than asked", "a\nb\n", 5, {"a", "b"}},
      {"last three", "1\n2\n3\n4\n5\n", 3, {"3", "4", "5"}},
      {"none asked", "1\n2\n", 0, {}},
      {"carriage return before break dropped", "a\r\nb\r\n", 5, {"a", "b"}},
      {"only one carriage return dropped", "a\r\r\n", 5, {"a\r"}},
      {"last line without break counts", "a\nb", 5, {"a", "b"}},
      {"empty lines kept", "a\n\nb\n", 5, {"a", "", "b"}},
      {"lone carriage return at end kept", "a\r", 5, {"a\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(last_lines(c.text, c.count), c.expected) << c.why;
}

}  // namespace
