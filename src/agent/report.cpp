#include "agent/report.hpp"

#include "common/path_text.hpp"
#include "platform/platform.hpp"

void add_to_report(std::string_view key, Json value) {
  static Json report = Json::object();  // the agent runs one command on one thread
  auto file = platform::env(kReportFileVariable);
  if (!file || file->empty()) return;
  report[std::string(key)] = std::move(value);
  (void)platform::write_file_atomic(utf8_path(*file), to_compact_json(report));
}
