#include "desk/agent_runs.hpp"

#include <algorithm>
#include <cstdio>

#include "agent/paths.hpp"
#include "common/path_text.hpp"
#include "common/sha256.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "desk/texts.hpp"
#include "platform/platform.hpp"

namespace desk {
namespace {

namespace fs = std::filesystem;

// An incomplete backup's question lists at most this many of what it left out.
constexpr std::uint64_t kMostListedSkips = 50;

bool present(const fs::path& path) {
  std::error_code error;
  return !path.empty() && fs::exists(path, error);
}

// The same bytes as `carried`, hashed without reading the file whole into memory.
bool holds(const fs::path& path, std::string_view carried) {
  std::error_code error;
  if (fs::file_size(path, error) != carried.size() || error) return false;
  auto file = platform::File::open_for_reading(path);
  if (!file) return false;
  Sha256 hash;
  std::string buffer(1 << 20, '\0');
  for (;;) {
    auto got = file->read(buffer.data(), buffer.size());
    if (!got) return false;
    if (*got == 0) break;
    hash.update(buffer.data(), *got);
  }
  Sha256 expected;
  expected.update(carried);
  return hash.finish() == expected.finish();
}

// Makes `dir` a folder of this user's alone.
Result<void> make_private_dir(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return fail(Error(error.message()).context("create " + path_text(dir)));
  return platform::restrict_to_owner(dir);
}

// Runs the agent and judges it by its exit code; `what` names the run in the failure, which
// carries the agent's own reason. Returns what the run reported (an empty object when nothing).
Result<Json> run_agent(const fs::path& agent, const std::vector<std::string>& args,
                       const std::string& what, const fs::path& private_dir,
                       FlowControl& control) {
  std::vector<std::pair<std::string, std::string>> environment;
  fs::path report_file;
  if (!private_dir.empty() && make_private_dir(private_dir)) {
    std::uint8_t salt[8];
    if (platform::fill_random(salt)) {
      report_file = private_dir / ("run-" + to_hex(salt, sizeof salt) + ".json");
      environment.emplace_back(kReportFileVariable, path_text(report_file));
    }
  }
  auto code = platform::run_inherited(agent, args, environment, &control.stopper());
  Json report = Json::object();
  if (!report_file.empty()) {
    if (auto text = platform::read_small_file(report_file, 1 << 20)) {
      if (auto parsed = parse_json(*text); parsed && parsed->is_object()) report = std::move(*parsed);
    }
    std::error_code ignored;
    fs::remove(report_file, ignored);
  }
  if (control.stopper().stopped()) return fail(what + texts::kStopped);
  if (!code) return fail(what + texts::kCannotStart + failure_reason(code.error().render()));
  if (*code == 0) return report;
  std::string message = what + texts::kRunFailed + exit_code_text(*code) + texts::kRunFailedEnd;
  auto error = report.find("error");
  std::string reason = error != report.end() && error->is_string()
                           ? failure_reason(error->get_ref<const std::string&>())
                           : "";
  if (!reason.empty()) message += texts::kReasonSeparator + reason;
  return fail(message);
}

// Writes `carried` as the private copy, its folder made this user's alone first.
Result<void> write_private_copy(const fs::path& path, std::string_view carried) {
  if (auto mine = make_private_dir(path.parent_path()); !mine) return mine;
  return platform::write_file_atomic(path, carried, platform::FileAccess::Executable);
}

}  // namespace

AgentLocations agent_locations() {
  AgentLocations locations;
  if (auto program = platform::program_path())
    locations.beside_client = program->parent_path() / platform::agent_file_name();
  locations.private_dir = paths::data_dir() / "client";
  return locations;
}

Result<fs::path> ensure_agent(const AgentLocations& locations, std::string_view carried) {
  if (!locations.private_dir.empty()) {
    fs::path copy = locations.private_copy();
    if (present(copy) && holds(copy, carried)) return copy;
    if (auto written = write_private_copy(copy, carried); !written)
      return fail(texts::kAgentNotWritten + written.error().render());
    return copy;
  }
  // No folder of this user's alone: beside the client, but only the bytes it carries.
  if (locations.beside_client.empty()) return fail("cannot tell where the client is");
  const fs::path& target = locations.beside_client;
  if (present(target)) {
    if (holds(target, carried)) return target;
    return fail(texts::kAgentNotFound);
  }
  std::error_code ignored;
  fs::create_directories(target.parent_path(), ignored);
  // Renamed into place only when whole: a truncated agent would be found and run every time.
  if (auto written =
          platform::write_file_atomic(target, carried, platform::FileAccess::Executable);
      !written) {
    return fail(texts::kAgentNotWritten + written.error().render());
  }
  if (!present(target)) return fail(texts::kAgentNotFound);
  return target;
}

void remove_stale_agent_temporaries(const AgentLocations& locations) {
  if (!locations.beside_client.empty())
    platform::remove_stale_temporaries(locations.beside_client, std::chrono::minutes(1));
  if (!locations.private_dir.empty())
    platform::remove_stale_temporaries(locations.private_copy(), std::chrono::minutes(1));
}

std::string exit_code_text(std::uint32_t code) {
  if ((code & 0x80000000u) == 0) return std::to_string(code);
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", code);
  return text;
}

std::vector<std::string> image_pull_arguments(const PullRequest& request) {
  std::vector<std::string> args{"image", "pull", "--sku", request.sku};
  std::string_view trimmed = trim_unicode_space(request.url);
  if (!trimmed.empty()) {
    args.push_back("--url");
    args.emplace_back(trimmed);
  }
  args.push_back("--connections");
  args.push_back(std::to_string(request.connections));
  return args;
}

std::string size_text(std::uint64_t bytes) {
  constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) value /= 1024, ++unit;
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string failure_reason(std::string_view agent_error) {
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

namespace {

// Step 0 of both flows: the pull of the chosen edition, with the command line shown (the agent
// by its name: it always runs from the client's own folder).
Result<void> pull(Sender<JobEvent>& events, const PullRequest& request, const fs::path& agent,
                  const AgentLocations& locations, FlowControl& control) {
  std::vector<std::string> args = image_pull_arguments(request);
  std::string command = path_text(agent.filename());
  for (const auto& arg : args) command += " " + arg;
  events.send(StepEvent{0, command});
  if (auto pulled = run_agent(agent, args, "image pull", locations.private_dir, control); !pulled)
    return pass_on(pulled);
  return {};
}

// A report's fields, read leniently: a missing or mistyped one reads as empty, 0 or `fallback`.
std::string text_at(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}
std::uint64_t number_at(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}
bool flag_at(const Json& object, const char* key, bool fallback) {
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() ? found->get<bool>() : fallback;
}
const Json* backup_of(const Json& report) {
  auto backup = report.find("backup");
  return backup != report.end() && backup->is_object() ? &*backup : nullptr;
}

// What the run log says of a backup prepare made.
std::optional<std::string> backup_line(const Json& report) {
  const Json* backup = backup_of(report);
  if (backup == nullptr) return std::nullopt;
  std::string line = texts::kBackupDone + failure_reason(text_at(*backup, "folder")) +
                     texts::kBackupFiles + std::to_string(number_at(*backup, "files")) +
                     texts::kBackupFilesEnd + size_text(number_at(*backup, "bytes"));
  if (number_at(*backup, "skipped") > 0) {
    line += texts::kBackupSkipped + std::to_string(number_at(*backup, "skipped")) +
            texts::kBackupSkippedList + failure_reason(text_at(*backup, "manifest"));
  }
  return line;
}

// What an incomplete backup left out that the install would erase, a line each ("path：why",
// a long list cut with a last line that says how many more), or nothing when it is whole.
std::optional<std::string> lost_in_backup(const Json& report) {
  const Json* backup = backup_of(report);
  if (backup == nullptr || !flag_at(*backup, "incomplete", false)) return std::nullopt;
  std::string lines;
  std::uint64_t listed = 0, entries = 0, more = 0;
  auto skipped = backup->find("skipped_files");
  if (skipped != backup->end() && skipped->is_array()) {
    for (const Json& entry : *skipped) {
      if (!entry.is_object()) continue;
      ++entries;
      if (!flag_at(entry, "lost", true)) continue;
      if (listed == kMostListedSkips) {
        ++more;
        continue;
      }
      if (listed++ > 0) lines += "\n";
      lines += failure_reason(text_at(entry, "path")) + texts::kReasonSeparator +
               failure_reason(text_at(entry, "reason"));
    }
  }
  // The report lists the first ones; the manifest has them all.
  std::uint64_t total = number_at(*backup, "skipped");
  if (total > entries) more += total - entries;
  if (more > 0) {
    lines += (lines.empty() ? "" : "\n") + std::string(texts::kMoreSkipped) + std::to_string(more) +
             texts::kMoreSkippedList + failure_reason(text_at(*backup, "manifest"));
  }
  return lines;
}

}  // namespace

void run_install_flow(Sender<JobEvent> events, InstallRequest request, AgentLocations locations,
                      std::string_view carried, std::shared_ptr<FlowControl> control) {
  events.send(StepEvent{0, texts::kSkuPrefix + request.pull.sku});
  auto outcome = [&]() -> Result<void> {
    auto agent = ensure_agent(locations, carried);
    if (!agent) return pass_on(agent);
    if (auto pulled = pull(events, request.pull, *agent, locations, *control); !pulled) return pulled;
    events.send(StepEvent{1, texts::kRunningPrepare});
    std::vector<std::string> prepare{"prepare"};
    if (!request.backup.empty()) {
      std::string items;
      for (const auto& item : request.backup) items += (items.empty() ? "" : ",") + item;
      // What the backup had to leave out is put to the user below, before any wipe.
      prepare.insert(prepare.end(), {"--backup", items, "--backup-allow-skips"});
    }
    auto prepared = run_agent(*agent, prepare, "prepare", locations.private_dir, *control);
    if (!prepared) return pass_on(prepared);
    if (auto line = backup_line(*prepared)) events.send(StepEvent{1, *line});
    if (auto lost = lost_in_backup(*prepared); lost && request.confirm_wipe) {
      events.send(BackupIncompleteEvent{*lost});
      if (!control->wait_for_answer()) return fail(texts::kCancelledAfterBackup);
      events.send(StepEvent{1, texts::kGoingOnWithoutThem});
    }
    events.send(StepEvent{2, texts::kRestarting});
    std::vector<std::string> install{"install"};
    if (request.confirm_wipe) install.push_back("--confirm-wipe");
    if (auto installed = run_agent(*agent, install, "install", locations.private_dir, *control);
        !installed)
      return pass_on(installed);
    events.send(StepEvent{3, texts::kRestartRequested});
    return {};
  }();
  if (outcome) {
    events.send(DoneEvent{texts::kInstallDone});
  } else {
    events.send(FailedEvent{outcome.error().render()});
  }
}

void run_image_pull(Sender<JobEvent> events, PullRequest request, AgentLocations locations,
                    std::string_view carried, std::shared_ptr<FlowControl> control) {
  events.send(StepEvent{0, texts::kSkuPrefix + request.sku});
  auto outcome = [&]() -> Result<void> {
    auto agent = ensure_agent(locations, carried);
    if (!agent) return pass_on(agent);
    return pull(events, request, *agent, locations, *control);
  }();
  if (outcome) {
    events.send(DoneEvent{texts::kImageReady});
  } else {
    events.send(FailedEvent{outcome.error().render()});
  }
}

}  // namespace desk
