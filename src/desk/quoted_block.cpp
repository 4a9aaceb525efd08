/*
 * Splits the text at '\n' and marks each piece, empty ones included: "a\n" gives two marked lines,
 * and empty input gives one.
 */
#include "desk/quoted_block.hpp"

#include "common/text.hpp"

namespace desk {

std::string quoted_block(std::string_view lines) {
  std::string block;
  for (std::size_t start = 0; start <= lines.size();) {
    std::size_t end = std::min(lines.find('\n', start), lines.size());
    std::string_view line = lines.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!block.empty()) block += '\n';
    block += "│ " + one_line(line);
    start = end + 1;
  }
  return block;
}

}  // namespace desk
