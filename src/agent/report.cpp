#include "agent/report.hpp"

#include <mutex>

#include "common/path_text.hpp"
#include "platform/platform.hpp"

namespace {

// The caller's pipe, when it handed one down; opened once (the agent runs one command).
platform::ParentChannel* channel() {
  static std::optional<platform::ParentChannel> opened = [] {
    auto value = platform::env(kReportChannelVariable);
    return value ? platform::ParentChannel::open(*value) : std::nullopt;
  }();
  return opened ? &*opened : nullptr;
}

// A progress line's thread sends too: a line at a time.
void send(std::string_view key, const Json& value) {
  static std::mutex one_at_a_time;
  if (auto* pipe = channel()) {
    std::string line = to_compact_json(Json{{std::string(key), value}});
    std::lock_guard lock(one_at_a_time);
    pipe->write_line(line);
  }
}

}  // namespace

void add_to_report(std::string_view key, Json value) {
  static Json report = Json::object();  // the agent runs one command on one thread
  send(key, value);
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

bool report_channel_open() { return channel() != nullptr; }

void report_progress(const StepProgress& progress) {
  if (channel() != nullptr) send("progress", progress_json(progress));
}
