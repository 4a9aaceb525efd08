/*
 * Turns raw terminal output into text that a test can compare. One scanner splits the input into
 * plain characters and ESC [ sequences and hands them to callbacks: one caller keeps just the
 * characters, the other replays them on a list of lines with a cursor column.
 */
#include "support/terminal_screen.hpp"

#include <cctype>

namespace testing_support {
namespace {

// Calls on_text for each run of plain bytes and on_escape for each sequence's parameter and
// final byte.
template <typename Text, typename Escape>
void scan(std::string_view written, Text on_text, Escape on_escape) {
  std::size_t at = 0;
  while (at < written.size()) {
    if (written[at] == '\x1b' && at + 1 < written.size() && written[at + 1] == '[') {
      // The sequence runs to its first byte from 0x40 to 0x7e; in ESC [ 12C the parameter is "12"
      // and the final byte 'C'.
      std::size_t end = at + 2;
      while (end < written.size() && !(written[end] >= 0x40 && written[end] <= 0x7e)) ++end;
      // A sequence cut off by the end of the input is dropped.
      if (end == written.size()) return;
      on_escape(written.substr(at + 2, end - at - 2), written[end]);
      at = end + 1;
    } else {
      on_text(written[at++]);
    }
  }
}

}  // namespace

std::string without_escapes(std::string_view written) {
  std::string text;
  scan(
      written, [&](char c) { text += c; }, [](std::string_view, char) {});
  return text;
}

std::vector<std::string> terminal_screen(std::string_view written, std::size_t width) {
  std::vector<std::string> lines{""};
  std::size_t column = 0;
  auto put = [&](char c) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      // Wrapping waits for the next character: at width 3, "abc" stays on one line and "abcd"
      // gives "abc" and "d".
      if (width > 0 && column == width) {
        lines.emplace_back();
        column = 0;
      }
      std::string& line = lines.back();
      // Fills the gap with spaces when the cursor was moved past the line's end.
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  };
  auto escape = [&](std::string_view parameter, char final_byte) {
    std::string& line = lines.back();
    if (final_byte == 'K' && (parameter.empty() || parameter == "0")) {
      if (line.size() > column) line.resize(column);
    } else if (final_byte == 'C') {
      column += parameter.empty() ? 1 : std::stoul(std::string(parameter));
    }
  };
  scan(written, put, escape);
  for (std::string& line : lines) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
  }
  return lines;
}

}  // namespace testing_support
