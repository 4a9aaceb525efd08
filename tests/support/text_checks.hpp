#pragma once

#include <regex>
#include <string>
#include <string_view>
#include <vector>

// Small checks on the text the agent writes, shared by every suite.
namespace testing_support {

inline bool has(std::string_view text, std::string_view piece) {
  return text.find(piece) != std::string_view::npos;
}

// A version 4 UUID as the agent writes it: lower-case, hyphenated.
inline const std::regex& uuid_pattern() {
  static const std::regex pattern(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return pattern;
}

// The text of each activity-log line, without its time stamp ("<malformed> ..." for a line
// that does not have the log's form).
inline std::vector<std::string> log_texts(const std::string& log) {
  static const std::regex line_form(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] (.*))");
  std::vector<std::string> texts;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    std::smatch match;
    texts.push_back(std::regex_match(line, match, line_form) ? match[1].str()
                                                             : "<malformed> " + line);
    start = end + 1;
  }
  return texts;
}

}  // namespace testing_support
