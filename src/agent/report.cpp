#include "agent/report.hpp"

#include "common/path_text.hpp"
#include "platform/platform.hpp"

void add_to_report(std::string_view key, Json value) {
  static Json report = Json::object();  // the agent runs one command on one thread
  auto file = platform::env(kReportFileVariable);
  if (!file || file->empty()) return;
  // Only a file of its own: a device, a pipe or a link named there is never replaced.
  std::error_code error;
  auto kind = std::filesystem::symlink_status(utf8_path(*file), error).type();
  if (kind != std::filesystem::file_type::regular && kind != std::filesystem::file_type::not_found)
    return;
  report[std::string(key)] = std::move(value);
  (void)platform::write_file_atomic(utf8_path(*file), to_compact_json(report));
}
