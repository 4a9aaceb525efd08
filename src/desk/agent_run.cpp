#include "desk/agent_run.hpp"

#include <algorithm>
#include <cstdio>

#include "agent/client_contract.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "desk/carried_agent.hpp"
#include "desk/texts.hpp"
#include "platform/platform.hpp"

namespace desk {

namespace fs = std::filesystem;

Result<Json> run_agent(const fs::path& agent, const std::vector<std::string>& args,
                       const std::string& what, FlowControl& control,
                       const ProgressSink& on_progress) {
  // Each line is one key of the report, or where a step stands; what is no JSON object is
  // nobody's report.
  Json report = Json::object();
  platform::ChildChannel channel{kReportChannelVariable, [&](std::string_view line) {
                                   auto parsed = parse_json(line);
                                   if (!parsed || !parsed->is_object()) return;
                                   for (auto& [key, value] : parsed->items()) {
                                     if (key != "progress") {
                                       report[key] = std::move(value);
                                     } else if (auto progress = progress_from(value);
                                                progress && on_progress) {
                                       on_progress(*progress);
                                     }
                                   }
                                 }};
  auto code = platform::run_inherited(agent, args, {}, &control.stopper(), &channel);
  if (control.stopper().stopped()) return fail(Error(what + texts::kStopped, ErrorKind::Stopped));
  if (!code) return fail(what + texts::kCannotStart + shown_text(code.error().render()));
  if (*code == 0) return report;
  std::string message = what + texts::kRunFailed + exit_code_text(*code) + texts::kRunFailedEnd;
  if (!is_agent_answer(*code)) return fail(Error(message, ErrorKind::Crashed));
  auto error = report.find("error");
  std::string reason = error != report.end() && error->is_string()
                           ? shown_text(error->get_ref<const std::string&>())
                           : "";
  if (!reason.empty()) message += texts::kReasonSeparator + reason;
  auto kind = report.find("failure");
  Error failed(message, kind != report.end() && kind->is_string()
                            ? error_kind_from(kind->get_ref<const std::string&>())
                            : ErrorKind::Unspecified);
  if (auto shortage = shortage_from(report)) failed = std::move(failed).short_of(*shortage);
  return fail(std::move(failed));
}

bool is_agent_answer(std::uint32_t code) { return code <= 2; }

std::string exit_code_text(std::uint32_t code) {
  if ((code & 0x80000000u) == 0) return std::to_string(code);
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", code);
  return text;
}

std::string shown_text(std::string_view agent_error) {
  std::string text = lossy_utf8(trim_unicode_space(agent_error));
  if (text.starts_with("error: ")) text.erase(0, 7);
  // Its lines become one: a line break, with the blanks around it, is one blank.
  std::string joined;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
    std::string_view line = trim_unicode_space(std::string_view(text).substr(pos, end - pos));
    if (!line.empty()) {
      if (!joined.empty()) joined += ' ';
      joined += line;
    }
    pos = end + 1;
  }
  std::string reason = one_line(joined);
  if (reason.size() <= kLongestReason) return reason;
  std::size_t cut = kLongestReason - 3;  // room for the mark
  while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
  return reason.substr(0, cut) + "…";
}

}  // namespace desk
