#include "desk/flows.hpp"

#include "common/path_text.hpp"
#include "common/progress_text.hpp"
#include "common/text.hpp"
#include "desk/agent_run.hpp"
#include "desk/texts.hpp"

namespace desk {

namespace fs = std::filesystem;

std::vector<std::string> image_pull_arguments(const PullRequest& request) {
  std::vector<std::string> args{"image", "pull", "--sku", request.sku};
  std::string_view trimmed = trim_unicode_space(request.url);
  if (!trimmed.empty()) {
    args.push_back("--url");
    args.emplace_back(trimmed);
  }
  if (!request.sha256.empty()) args.insert(args.end(), {"--sha256", request.sha256});
  if (!request.edition_id.empty()) args.insert(args.end(), {"--edition-id", request.edition_id});
  args.push_back("--connections");
  args.push_back(std::to_string(request.connections));
  return args;
}

std::vector<std::string> prepare_arguments(const InstallRequest& request) {
  std::vector<std::string> args{"prepare"};
  if (request.pe) {
    args.insert(args.end(), {"--pe-url", request.pe->url});
    if (!request.pe->sha256.empty()) args.insert(args.end(), {"--pe-sha256", request.pe->sha256});
  }
  if (!request.backup.empty()) {
    std::string items;
    for (const auto& item : request.backup) items += (items.empty() ? "" : ",") + item;
    // What the backup had to leave out is put to the user below, before any wipe.
    args.insert(args.end(), {"--backup", items, "--backup-allow-skips"});
  }
  return args;
}

namespace {

// An incomplete backup's question lists at most this many of what it left out.
constexpr std::uint64_t kMostListedSkips = 50;

// Step 0 of both flows: the pull of the chosen edition, with the command line shown (the agent
// by its name: it always runs from the client's own folder).
Result<void> pull(Sender<JobEvent>& events, const PullRequest& request, const fs::path& agent,
                  const AgentLocations& locations, FlowControl& control) {
  std::vector<std::string> args = image_pull_arguments(request);
  std::string command = path_text(agent.filename());
  for (const auto& arg : args) command += " " + arg;
  events.send(StepEvent{FlowStep::Pull, command});
  if (auto pulled = run_agent(agent, args, "image pull", locations.private_dir, control); !pulled)
    return pass_on(pulled);
  return {};
}

// What the run log says of a backup prepare made.
std::string backup_line(const BackupReport& backup) {
  std::string line = texts::kBackupDone + failure_reason(backup.folder) + texts::kBackupFiles +
                     std::to_string(backup.files) + texts::kBackupFilesEnd +
                     format_byte_count(backup.bytes);
  if (backup.skipped > 0) {
    line += texts::kBackupSkipped + std::to_string(backup.skipped) + texts::kBackupSkippedList +
            failure_reason(backup.manifest);
  }
  return line;
}

// What an incomplete backup left out that the install would erase, a line each ("path：why",
// a long list cut with a last line that says how many more), or nothing when it is whole.
std::optional<std::string> lost_in_backup(const BackupReport& backup) {
  if (!backup.incomplete) return std::nullopt;
  std::string lines;
  std::uint64_t listed = 0, more = 0;
  for (const SkippedFile& skip : backup.skipped_files) {
    if (!skip.lost) continue;
    if (listed == kMostListedSkips) {
      ++more;
      continue;
    }
    if (listed++ > 0) lines += "\n";
    lines += failure_reason(skip.path) + texts::kReasonSeparator + failure_reason(skip.reason);
  }
  // The report lists the first ones; the manifest has them all.
  if (backup.skipped > backup.skipped_files.size())
    more += backup.skipped - backup.skipped_files.size();
  if (more > 0) {
    lines += (lines.empty() ? "" : "\n") + std::string(texts::kMoreSkipped) + std::to_string(more) +
             texts::kMoreSkippedList + failure_reason(backup.manifest);
  }
  return lines;
}

}  // namespace

void run_install_flow(Sender<JobEvent> events, InstallRequest request, AgentLocations locations,
                      std::string_view carried, std::shared_ptr<FlowControl> control) {
  events.send(StepEvent{FlowStep::Pull, texts::kSkuPrefix + request.pull.sku});
  auto outcome = [&]() -> Result<void> {
    auto agent = ensure_agent(locations, carried);
    if (!agent) return pass_on(agent);
    if (auto pulled = pull(events, request.pull, *agent, locations, *control); !pulled)
      return pulled;
    events.send(StepEvent{FlowStep::Prepare, texts::kRunningPrepare});
    auto prepared =
        run_agent(*agent, prepare_arguments(request), "prepare", locations.private_dir, *control);
    if (!prepared) return pass_on(prepared);
    auto backup = backup_report_from(*prepared);
    if (backup) events.send(StepEvent{FlowStep::Prepare, backup_line(*backup)});
    if (auto lost = backup ? lost_in_backup(*backup) : std::nullopt; lost && request.confirm_wipe) {
      events.send(BackupIncompleteEvent{*lost});
      if (!control->wait_for_answer()) return fail(texts::kCancelledAfterBackup);
      events.send(StepEvent{FlowStep::Prepare, texts::kGoingOnWithoutThem});
    }
    events.send(StepEvent{FlowStep::Restart, texts::kRestarting});
    std::vector<std::string> install{"install"};
    if (request.confirm_wipe) install.push_back("--confirm-wipe");
    if (auto installed = run_agent(*agent, install, "install", locations.private_dir, *control);
        !installed)
      return pass_on(installed);
    events.send(StepEvent{FlowStep::ApplyImage, texts::kRestartRequested});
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
  events.send(StepEvent{FlowStep::Pull, texts::kSkuPrefix + request.sku});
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
