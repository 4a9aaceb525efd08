#include "agent/activity_log.hpp"

#include "agent/paths.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

std::string format_log_line(const std::tm& local, std::string_view text) {
  std::string line = "[";
  line += format_log_time(local);
  line += "] ";
  // Text from outside (command ids, answers, system messages) may hold anything.
  line += one_line(text);
  line += '\n';
  return line;
}

Result<void> append_log(std::string_view text) {
  if (auto dir = paths::ensure_data_dir(); !dir) return pass_on(dir);
  // The line is formatted whole and written once, so concurrent agents never mix their lines.
  return platform::append_to_file(paths::log_path(),
                                  format_log_line(platform::local_time(std::time(nullptr)), text));
}

Result<void> log_activity(std::string_view text) {
  return append_log("activity: " + std::string(text));
}
