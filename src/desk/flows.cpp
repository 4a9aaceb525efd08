#include "desk/flows.hpp"

#include "common/path_text.hpp"
#include "common/progress_text.hpp"
#include "common/text.hpp"
#include "desk/agent_run.hpp"
#include "desk/quoted_block.hpp"
#include "desk/texts.hpp"

namespace desk {

namespace fs = std::filesystem;

namespace {

// The backup of the items named (the agent's names), none when there are none.
std::optional<BackupRequest> backup_of(const std::vector<std::string>& names, bool allow_skips) {
  BackupRequest backup{{}, std::nullopt, allow_skips};
  for (const std::string& name : names) {
    for (const BackupItemEntry& entry : kBackupItems) {
      if (entry.name == name) backup.items.push_back(entry.item);
    }
  }
  if (backup.items.empty()) return std::nullopt;
  return backup;
}

}  // namespace

std::vector<std::string> prepare_arguments(const InstallRequest& request) {
  // The client stages only what can install: never a pe folder of its working directory
  // (which may be a Downloads folder), never a placeholder. What the backup had to leave out
  // is put to the user after it, before any wipe.
  PrepareRequest prepare{.backup = backup_of(request.backup, true), .production = true};
  if (request.pe) {
    prepare.pe_url = request.pe->url;
    prepare.pe_sha256 = request.pe->sha256;
  }
  return to_arguments(prepare);
}

std::vector<std::string> check_arguments(const CheckRequest& request) {
  PrepareRequest check{
      .backup = backup_of(request.backup, false), .production = true, .check_only = true};
  if (request.pe) check.pe_url = request.pe->url;
  return to_arguments(check);
}

std::vector<std::string> usb_write_arguments(const UsbWriteRequest& request) {
  ::UsbWriteRequest write{request.disk.id, request.pull.sku, request.disk.size,
                          request.disk.serial};
  if (request.pe) {
    write.pe_url = request.pe->url;
    write.pe_sha256 = request.pe->sha256;
  }
  return to_arguments(write);
}

UsbDiskList usb_disks_from(const Json& report) {
  UsbDiskList list;
  auto read = usb_disks_report_from(report);
  if (!read) {
    list.failed = FailedEvent{texts::kDiskListGaveNothing};
    return list;
  }
  for (const ReportedDisk& offered : read->disks) {
    UsbDisk disk{offered.id, shown_text(offered.label), offered.size, offered.serial};
    if (disk.label.empty()) disk.label = shown_text(disk.id);
    list.disks.push_back(std::move(disk));
  }
  return list;
}

std::string usb_written_text(const Json& report, const UsbDisk& disk) {
  std::string text = texts::kUsbWritten + disk.label;
  if (auto usb = usb_report_from(report)) {
    if (usb->files > 0) {
      text += texts::kUsbWrittenFiles + std::to_string(usb->files) + texts::kUsbWrittenBytes +
              format_byte_count(usb->bytes);
    }
    text += std::string("。") + (usb->bios ? texts::kUsbBiosToo : texts::kUsbUefiOnly);
  } else {
    text += "。";
  }
  return text + texts::kUsbHowToBoot;
}

FailedEvent failed_event(const Error& error) {
  return FailedEvent{error.render(), error.kind(), error.shortage()};
}

namespace {

std::optional<FailedEvent> problem_event(const std::optional<ReportedFailure>& problem) {
  if (!problem) return std::nullopt;
  return FailedEvent{shown_text(problem->error), problem->kind, problem->shortage};
}

}  // namespace

InstallCheck install_check_from(const Json& report) {
  InstallCheck check;
  auto said = check_report_from(report);
  if (!said) {
    check.failed = FailedEvent{texts::kCheckGaveNothing};
    return check;
  }
  check.pe_problem = problem_event(said->pe_problem);
  check.backup_problem = problem_event(said->backup_problem);
  if (said->backup) {
    if (!said->backup->destination.empty())
      check.backup_destination = shown_text(said->backup->destination);
    check.backup_needed = said->backup->needed;
    check.backup_free = said->backup->free;
  }
  return check;
}

namespace {

// An incomplete backup's question lists at most this many of what it left out.
constexpr std::uint64_t kMostListedSkips = 50;

// Where the agent's long steps stand, on to the window.
ProgressSink progress_to(Sender<JobEvent>& events) {
  return [&events](const StepProgress& progress) { events.send(ProgressEvent{progress}); };
}

// A run that exited 0 is done only when its report says what its step did: an agent ended from
// outside (its console window closed, under Wine) may exit 0 with nothing done.
Result<Json> done_only_if(Result<Json> run, const char* what, bool (*said_done)(const Json&)) {
  if (!run) return run;
  if (!said_done(*run))
    return fail(Error(what + std::string(texts::kRunUnfinished), ErrorKind::Unfinished));
  return run;
}

bool image_ready(const Json& report) {
  auto image = image_report_from(report);
  return image && !image->path.empty() && !image->sha256.empty();
}
bool pe_staged(const Json& report) {
  auto prepared = prepared_report_from(report);
  return prepared && !prepared->pe_dir.empty();
}
bool restart_scheduled(const Json& report) {
  auto restart = restart_report_from(report);
  return restart && restart->delay_seconds.has_value();
}
bool restart_taken_back(const Json& report) {
  auto restart = restart_report_from(report);
  return restart && !restart->delay_seconds && !restart->wipe;
}
bool usb_written(const Json& report) {
  auto usb = usb_report_from(report);
  return usb && !usb->disk.empty();
}

// Step 0 of both flows: the pull of the chosen edition, with the command line shown (the agent
// by its name: it always runs from the client's own folder).
Result<void> pull(Sender<JobEvent>& events, const PullRequest& request, const fs::path& agent,
                  FlowControl& control) {
  std::vector<std::string> args = to_arguments(request);
  // No command line reaches the user: what happens, in their words.
  events.send(
      StepEvent{FlowStep::Pull, request.file ? texts::kPreparingLocal : texts::kPullingImage});
  auto pulled = done_only_if(run_agent(agent, args, texts::kRunPull, control, progress_to(events)),
                             texts::kRunPull, image_ready);
  if (!pulled) return pass_on(pulled);
  return {};
}

// The install run was stopped, or ended without saying the restart was scheduled: the restart
// it may have scheduled and the wipe it may have armed are both taken back, by a run of its own
// that nobody stops (the flow's control refuses new runs once stopped).
// The next start is Windows' again: install --cancel took the one-time start into WinPE back.
bool windows_next(const Result<Json>& cancelled) {
  auto restart = cancelled ? restart_report_from(*cancelled) : std::nullopt;
  return restart && !restart->pe_next;
}

Result<Json> run_cancel(const fs::path& agent) {
  FlowControl own;
  return done_only_if(
      run_agent(agent, to_arguments(::InstallRequest{.cancel = true}), texts::kRunCancel, own),
      "install --cancel", restart_taken_back);
}

// The user's own no after an incomplete backup, before any wipe was armed: no failure; the
// one-time start taken back where the bundle can, and the sentence says what the next start is.
Result<void> cancel_after_backup(const fs::path& agent) {
  bool taken_back = windows_next(run_cancel(agent));
  return fail(Error(taken_back ? texts::kCancelledStartTakenBack : texts::kCancelledAfterBackup,
                    taken_back ? ErrorKind::CancelledStartTakenBack : ErrorKind::Cancelled));
}

Result<void> take_back_restart(const fs::path& agent, const Error& why) {
  auto cancelled = run_cancel(agent);
  if (!cancelled) {
    return fail(Error(
        why.render() + "；" + texts::kRestartNotTakenBack + shown_text(cancelled.error().render()),
        // The agent disarms the wipe before it tries the restart: its NotRestarted says it did.
        cancelled.error().kind() == ErrorKind::NotRestarted ? ErrorKind::RestartLeftDryRun
                                                            : ErrorKind::RestartNotTakenBack));
  }
  bool stopped = why.kind() == ErrorKind::Stopped;
  ErrorKind taken_back =
      windows_next(cancelled) ? ErrorKind::RestartAndStartTakenBack : ErrorKind::RestartTakenBack;
  return fail(
      Error(why.render() + "；" + texts::kRestartTakenBack, stopped ? taken_back : why.kind()));
}

// A backup's path as the screen names it: its item first, as the boxes call it ("文档/a.txt").
std::string shown_skip_path(const std::string& path) {
  std::string_view first = std::string_view(path).substr(0, path.find('/'));
  std::string rest = path.substr(first.size());
  if (first == kBookmarksFolder) return kBookmarksLabel + shown_text(rest);
  for (const BackupItemEntry& item : kBackupItems) {
    if (first == item.name) return item.label + shown_text(rest);
  }
  return shown_text(path);
}

// What a backup left out, a line each ("path：why", a long list cut with a last line that says
// how many more): all of it, or only what the install would erase.
std::string skipped_lines(const BackupReport& backup, bool only_lost) {
  std::string lines;
  std::uint64_t listed = 0, more = 0;
  for (const SkippedFile& skip : backup.skipped_files) {
    if (only_lost && !skip.lost) continue;
    if (listed == kMostListedSkips) {
      ++more;
      continue;
    }
    if (listed++ > 0) lines += "\n";
    lines += shown_skip_path(skip.path) + texts::kReasonSeparator + skip_label(skip.cause);
  }
  // The report lists the first ones; the manifest has them all.
  if (backup.skipped > backup.skipped_files.size())
    more += backup.skipped - backup.skipped_files.size();
  if (more > 0) {
    lines += (lines.empty() ? "" : "\n") + std::string(texts::kMoreSkipped) + std::to_string(more) +
             texts::kMoreSkippedList + shown_text(backup.manifest);
  }
  return lines;
}

// What the run log says of a backup prepare made: with what it left out, set apart beneath.
std::string backup_line(const BackupReport& backup) {
  std::string line = texts::kBackupDone + shown_text(backup.folder) + texts::kBackupFiles +
                     std::to_string(backup.files) + texts::kBackupFilesEnd +
                     format_byte_count(backup.bytes);
  if (backup.skipped > 0) {
    line += texts::kBackupSkipped + std::to_string(backup.skipped) + texts::kBackupSkippedList +
            shown_text(backup.manifest);
    if (std::string listed = skipped_lines(backup, false); !listed.empty())
      line += "\n" + quoted_block(listed);
  }
  return line;
}

// What an incomplete backup left out that the install would erase, or nothing when it is whole.
std::optional<std::string> lost_in_backup(const BackupReport& backup) {
  if (!backup.incomplete) return std::nullopt;
  return skipped_lines(backup, true);
}

}  // namespace

void run_install_flow(Sender<JobEvent> events, InstallRequest request, AgentLocations locations,
                      std::string_view carried, std::shared_ptr<FlowControl> control) {
  events.send(StepEvent{FlowStep::Pull, texts::kStartingInstall});
  auto outcome = [&]() -> Result<void> {
    auto agent = ensure_agent(locations, carried);
    if (!agent) return pass_on(agent);
    if (auto pulled = pull(events, request.pull, *agent, *control); !pulled) return pulled;
    events.send(StepEvent{FlowStep::Prepare, texts::kRunningPrepare});
    auto prepared = done_only_if(run_agent(*agent, prepare_arguments(request), texts::kRunPrepare,
                                           *control, progress_to(events)),
                                 texts::kRunPrepare, pe_staged);
    if (!prepared) return pass_on(prepared);
    auto backup = backup_report_from(*prepared);
    if (backup) events.send(StepEvent{FlowStep::Prepare, backup_line(*backup)});
    if (auto lost = backup ? lost_in_backup(*backup) : std::nullopt; lost && request.confirm_wipe) {
      events.send(BackupIncompleteEvent{*lost});
      if (!control->wait_for_answer()) return cancel_after_backup(*agent);
      events.send(StepEvent{FlowStep::Prepare, texts::kGoingOnWithoutThem});
    }
    events.send(StepEvent{FlowStep::Restart, texts::kRestarting});
    auto install = to_arguments(::InstallRequest{.confirm_wipe = request.confirm_wipe});
    auto installed = done_only_if(run_agent(*agent, install, texts::kRunInstall, *control),
                                  texts::kRunInstall, restart_scheduled);
    if (!installed) {
      // The agent's own answer (exit 1) took back what it did itself; an agent ended from outside
      // did not.
      ErrorKind kind = installed.error().kind();
      if (kind == ErrorKind::Stopped || kind == ErrorKind::Crashed || kind == ErrorKind::Unfinished)
        return take_back_restart(*agent, installed.error());
      return pass_on(installed);
    }
    return {};
  }();
  if (outcome) {
    // The restart is scheduled: what WinPE does comes after it, and is not done yet.
    events.send(DoneEvent{request.confirm_wipe ? texts::kRestartScheduledWipe
                                               : texts::kRestartScheduledDryRun});
  } else {
    events.send(failed_event(outcome.error()));
  }
}

void run_image_pull(Sender<JobEvent> events, PullRequest request, AgentLocations locations,
                    std::string_view carried, std::shared_ptr<FlowControl> control) {
  events.send(StepEvent{FlowStep::Pull, texts::kPullingImage});
  auto outcome = [&]() -> Result<void> {
    auto agent = ensure_agent(locations, carried);
    if (!agent) return pass_on(agent);
    return pull(events, request, *agent, *control);
  }();
  if (outcome) {
    events.send(DoneEvent{texts::kImageReady});
  } else {
    events.send(failed_event(outcome.error()));
  }
}

namespace {

// What the agent reads of `file`; nothing when it cannot start or read it.
LocalImageFile read_local_image(const Result<fs::path>& agent, const fs::path& file) {
  FlowControl control;  // a read changes nothing and ends by itself
  LocalImageFile read{file, std::nullopt};
  if (!agent) return read;
  auto report =
      run_agent(*agent, {"image", "inspect", path_text(file)}, texts::kRunInspect, control);
  if (report) read.inspected = inspect_report_from(*report);
  return read;
}

}  // namespace

void run_image_search(Sender<LocalImageList> found, AgentLocations locations,
                      std::string_view carried) {
  LocalImageList list;
  std::optional<fs::path> program_dir;
  if (!locations.beside_client.empty()) program_dir = locations.beside_client.parent_path();
  std::vector<fs::path> files = find_image_files(image_search_roots(program_dir));
  if (!files.empty()) {
    auto agent = ensure_agent(locations, carried);
    for (const fs::path& file : files) list.files.push_back(read_local_image(agent, file));
  }
  found.send(std::move(list));
}

void run_image_choice(Sender<LocalImageList> chosen, AgentLocations locations,
                      std::string_view carried) {
  LocalImageList list;
  auto file = platform::ask_for_file(texts::kBrowseTitle, texts::kImageFileKind,
                                     {"*.iso", "*.wim", "*.esd", "*.swm"});
  if (file) list.files.push_back(read_local_image(ensure_agent(locations, carried), *file));
  chosen.send(std::move(list));
}

Result<Json> run_unstopped(const AgentLocations& locations, std::string_view carried,
                           const std::vector<std::string>& args, const std::string& what) {
  FlowControl control;  // nobody stops it: it changes nothing and ends by itself
  auto agent = ensure_agent(locations, carried);
  if (!agent) return pass_on(agent);
  return run_agent(*agent, args, what, control);
}

void run_usb_list(Sender<UsbDiskList> lists, AgentLocations locations, std::string_view carried) {
  auto outcome = run_unstopped(locations, carried, {"usb", "list"}, texts::kRunUsbList);
  if (!outcome) {
    lists.send(UsbDiskList{{}, failed_event(outcome.error())});
    return;
  }
  lists.send(usb_disks_from(*outcome));
}

void run_usb_write_flow(Sender<JobEvent> events, UsbWriteRequest request, AgentLocations locations,
                        std::string_view carried, std::shared_ptr<FlowControl> control) {
  events.send(StepEvent{FlowStep::Pull, texts::kStartingInstall});
  auto outcome = [&]() -> Result<Json> {
    auto agent = ensure_agent(locations, carried);
    if (!agent) return pass_on(agent);
    if (auto pulled = pull(events, request.pull, *agent, *control); !pulled) return pass_on(pulled);
    events.send(StepEvent{FlowStep::Prepare, texts::kPreparingUsb});
    // The agent's steps as the rail's: the write, then its read-back.
    FlowStep at = FlowStep::Prepare;
    ProgressSink on_progress = [&](const StepProgress& progress) {
      FlowStep step = progress.step == ProgressStep::WritingUsb     ? FlowStep::WriteUsb
                      : progress.step == ProgressStep::VerifyingUsb ? FlowStep::VerifyUsb
                                                                    : at;
      if (step != at) {
        at = step;
        events.send(StepEvent{
            step, step == FlowStep::WriteUsb ? texts::kWritingUsb : texts::kVerifyingUsb});
      }
      events.send(ProgressEvent{progress});
    };
    return done_only_if(
        run_agent(*agent, usb_write_arguments(request), texts::kRunUsbWrite, *control, on_progress),
        texts::kRunUsbWrite, usb_written);
  }();
  if (outcome) {
    events.send(DoneEvent{usb_written_text(*outcome, request.disk)});
  } else {
    events.send(failed_event(outcome.error()));
  }
}

void run_install_check(Sender<InstallCheck> checks, CheckRequest request, AgentLocations locations,
                       std::string_view carried) {
  auto outcome = run_unstopped(locations, carried, check_arguments(request), texts::kRunCheck);
  if (!outcome) {
    InstallCheck check;
    check.failed = failed_event(outcome.error());
    checks.send(std::move(check));
    return;
  }
  checks.send(install_check_from(*outcome));
}

}  // namespace desk
