/*
 * Prints the end of the activity log: the whole file is read, cut into lines, and the kept ones
 * are joined again and filtered for the terminal.
 */
#include "agent/commands/logs.hpp"

#include <string>

#include "agent/paths.hpp"
#include "agent/record_file.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

std::vector<std::string_view> last_lines(std::string_view text, std::size_t count) {
  // The views point into `text`, which must outlive them.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    bool broken = end != std::string_view::npos;
    if (!broken) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // An unfinished last line keeps its "\r". For "a\r\nb\n" the lines are "a" and "b", and a
    // count of 1 leaves "b".
    if (broken && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  if (lines.size() > count)
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

Result<void> run_logs(std::size_t lines) {
  auto path = paths::log_path();
  if (!file_exists(path)) {
    platform::write_stdout("(no log yet)\n");
    return {};
  }
  auto text = read_text_file(path);
  if (!text) return pass_on(text);
  std::string out;
  for (std::string_view line : last_lines(*text, lines)) {
    out += line;
    out += '\n';
  }
  platform::write_stdout(printable_lines(out));
  return {};
}
