#include "desk/line_wrap.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace desk {
namespace {

bool breaks_anywhere(char32_t c) { return c >= 0x2E80; }  // CJK and the like

// What no line may start with, and what no line may end with.
constexpr std::u32string_view kNoLineStart = U"。，、；：？！）」』》〉】”’…·,.;:?!)]}%";
constexpr std::u32string_view kNoLineEnd = U"（「『《〈【“‘([{";

char32_t code_point_at(std::string_view text, std::size_t at) { return next_code_point(text, at); }

// Where the code point ending at `end` starts.
std::size_t previous_start(std::string_view text, std::size_t end) {
  std::size_t at = end;
  while (at > 0 && (static_cast<unsigned char>(text[at - 1]) & 0xC0) == 0x80) --at;
  return at > 0 ? at - 1 : 0;
}

// A break at `cut` moved so that neither side breaks a rule: back while the next line would
// start with closing or the line would end with opening punctuation, else (nothing left on the
// line) forward past the closing punctuation.
std::size_t kept_together(std::string_view text, std::size_t line_start, std::size_t cut) {
  std::size_t at = cut;
  while (at > line_start) {
    bool bad_start =
        at < text.size() && kNoLineStart.find(code_point_at(text, at)) != std::u32string_view::npos;
    std::size_t before = previous_start(text, at);
    bool bad_end = kNoLineEnd.find(code_point_at(text, before)) != std::u32string_view::npos;
    if (!bad_start && !bad_end) return at;
    at = before;
  }
  // The whole line is one run that may not break: it hangs over instead.
  at = cut;
  while (at < text.size() &&
         kNoLineStart.find(code_point_at(text, at)) != std::u32string_view::npos)
    next_code_point(text, at);
  return at;
}

}  // namespace

std::vector<std::string_view> wrap_lines(std::string_view value, float width,
                                         const MeasureText& measure) {
  std::vector<std::string_view> lines;
  std::size_t line_start = 0, last_break = std::string_view::npos;
  float line_width = 0;
  for (std::size_t pos = 0; pos < value.size();) {
    std::size_t start = pos;
    char32_t c = next_code_point(value, pos);
    if (c == '\n') {
      lines.push_back(value.substr(line_start, start - line_start));
      line_start = pos, last_break = std::string_view::npos, line_width = 0;
      continue;
    }
    float advance = measure(value.substr(start, pos - start));
    if (line_width + advance > width && start > line_start) {
      // Before a CJK character or after a blank if the line has one, else right here; then
      // kept from splitting punctuation from what it belongs to.
      std::size_t cut =
          breaks_anywhere(c) || last_break == std::string_view::npos ? start : last_break;
      cut = kept_together(value, line_start, cut);
      if (cut >= value.size()) break;
      std::size_t line_end = cut;
      while (line_end > line_start && value[line_end - 1] == ' ') --line_end;
      lines.push_back(value.substr(line_start, line_end - line_start));
      line_start = cut;
      while (line_start < value.size() && value[line_start] == ' ') ++line_start;
      last_break = std::string_view::npos;
      pos = std::max(pos, line_start);
      line_width = measure(value.substr(line_start, pos - line_start));
      continue;
    }
    line_width += advance;
    if (c == ' ' || breaks_anywhere(c)) last_break = pos;
  }
  if (line_start < value.size()) lines.push_back(value.substr(line_start));
  return lines;
}

}  // namespace desk
