#include "agent/commands/install.hpp"

#include <functional>

#include "agent/activity_log.hpp"
#include "agent/artifact/pull_lock.hpp"
#include "agent/client_contract.hpp"
#include "agent/commands/prepare.hpp"
#include "agent/pe_bundle.hpp"
#include "agent/job_state.hpp"
#include "agent/paths.hpp"
#include "agent/record_file.hpp"
#include "agent/report.hpp"
#include "agent/wim/iso_source.hpp"
#include "agent/wim/metadata.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kRebootDelaySeconds = 8;

const char* word(bool value) { return value ? "true" : "false"; }

fs::path job_file_path() { return paths::job_dir() / "job.json"; }

// The job file as the last writer left it; none when there is none.
Result<std::optional<Json>> read_job_file() {
  fs::path job_file = job_file_path();
  if (!file_exists(job_file)) return std::optional<Json>();
  auto text = read_text_file(job_file);
  if (!text) return pass_on(text);
  // Plain JSON, whoever wrote it last: a repeated key is valid there, and the last one counts.
  auto job = parse_json(*text, RepeatedKeys::LastWins);
  if (!job) return with_context(std::move(job), "read " + path_text(job_file));
  return std::optional<Json>(std::move(*job));
}

// Rewrites the job file with `change` made to it (when it is an object); the rewrite sorts the
// keys. No job file: nothing to change.
Result<void> update_job_file(const std::function<void(Json&)>& change) {
  auto job = read_job_file();
  if (!job) return pass_on(job);
  if (!*job) return {};
  if ((*job)->is_object()) change(**job);
  return platform::write_file_atomic(job_file_path(), to_pretty_json(**job),
                                     platform::FileAccess::OwnerOnly);
}

// Adds or replaces confirm_wipe and unattended.
Result<void> mark_job_file(bool unattended, bool confirm_wipe) {
  return update_job_file([&](Json& job) {
    job["confirm_wipe"] = confirm_wipe;
    job["unattended"] = unattended;
  });
}

std::string text_field(const Json& job, const char* key) {
  auto found = job.find(key);
  return found != job.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Whether WinPE may erase disk 0 for what prepare staged: real boot files, and an image whose
// own metadata says, at the index staged, the edition the pull confirmed. Anything less would
// leave a machine without a system.
Result<void> check_wipe_can_be_armed() {
  auto job = read_job_file();
  if (!job) return pass_on(job);
  if (!*job || !(*job)->is_object()) return fail("no job file to arm: run prepare first");
  const Json& staged = **job;
  if (auto boot = check_boot_files(paths::pe_dir()); !boot) return boot;
  std::string edition = text_field(staged, "image_edition");
  if (edition.empty()) {
    return fail(
        "the staged image's edition was not confirmed (its editions could not be read "
        "when it was pulled): pull an image that holds the edition, then prepare again");
  }
  fs::path image = utf8_path(text_field(staged, "image_path"));
  auto index = staged.find("image_index");
  auto source = wim::open_image_file(image);
  auto file = source ? wim::read_image_file(**source) : pass_on(source);
  if (!file) return fail(std::move(file).error().context("the staged image " + path_text(image)));
  if (auto whole = wim::check_whole_image(file->header); !whole)
    return fail(std::move(whole).error().context("the staged image " + path_text(image)));
  for (const wim::ImageInfo& held : file->images) {
    if (index != staged.end() && index->is_number_unsigned() &&
        held.index == index->get<std::uint64_t>() && held.edition_id == edition)
      return {};
  }
  return fail("the staged image " + path_text(image) + " holds no " + quote_excerpt(edition) +
              " at the index staged: prepare again");
}

// The restart could not be scheduled: the job goes back to prepared, and nothing was armed, so
// no later restart, for whatever reason, erases the disk without the user's knowing.
Result<void> restart_not_scheduled(const std::string& why, bool confirm_wipe) {
  std::string outcome = "restart not scheduled";
  if (auto set = set_phase(Phase::Prepared, outcome); !set) return pass_on(set);
  if (!confirm_wipe) return fail(Error(why, ErrorKind::NotRestarted));
  if (auto logged = append_log("install: " + why + "; the wipe was not armed"); !logged)
    return logged;
  return fail(Error(why + "; the wipe is not armed (confirm_wipe=false, phase prepared): disk 0 "
                          "will not be erased",
                    ErrorKind::NotRestarted));
}

// What `shutdown` said when it failed: its words, else its exit status.
std::string shutdown_failure(const platform::ProcessOutput& output) {
  std::string said(trim_unicode_space(lossy_utf8(output.err)));
  if (said.empty()) said = std::string(trim_unicode_space(lossy_utf8(output.out)));
  if (said.empty()) return "shutdown failed with exit status " + std::to_string(output.exit_code);
  return "shutdown failed: " + said;
}

// Windows' shutdown /a when no restart is scheduled (ERROR_NO_SHUTDOWN_IN_PROGRESS).
constexpr int kNoRestartScheduled = 1116;

// A run of shutdown: its exit status, and what failed unless it did what was asked.
struct ShutdownRun {
  int exit_code = -1;
  std::optional<std::string> failure;
};
ShutdownRun run_shutdown(const std::vector<std::string>& args) {
  auto ran = platform::run_captured("shutdown", args);
  if (!ran) return {-1, "run shutdown: " + ran.error().render()};
  if (ran->exit_code == 0) return {0, std::nullopt};
  return {ran->exit_code, shutdown_failure(*ran)};
}

// Takes back a scheduled restart: none scheduled is no failure.
ShutdownRun abort_restart() {
  ShutdownRun run = run_shutdown({"/a"});
  if (run.exit_code == kNoRestartScheduled) run.failure.reset();
  return run;
}

}  // namespace

// One install or cancel at a time, held for its whole run: a cancel between an install's restart
// and its wipe would take back the restart and leave the wipe to be armed after it.
Result<platform::File> hold_install_lock() {
  return hold_lock(paths::data_dir() / "install.lock",
                   "another install (or install --cancel) is running");
}

Result<void> install_reboot(const InstallRequest& request) {
  auto lock = hold_install_lock();
  if (!lock) return pass_on(lock);
  if (request.cancel) return cancel_install();
  const bool unattended = request.unattended, confirm_wipe = request.confirm_wipe;
  auto state = load_state();
  if (!state) return pass_on(state);
  if (state->phase != Phase::Prepared && state->phase != Phase::Installing) {
    std::string phase(wire_name(state->phase));
    if (auto recorded = record_failure("install refused: phase=" + phase + " (need prepared)");
        !recorded) {
      return recorded;
    }
    return fail("current phase is " + phase + ", run prepare first");
  }
  if (confirm_wipe) {
    if (auto armed = check_wipe_can_be_armed(); !armed)
      return fail(std::move(armed).error().context("refusing to arm the wipe"));
  }
  // The restart first, the wipe after it: an agent ended at any instant leaves either no wipe
  // armed, or a wipe armed with its restart scheduled. A restart scheduled without the wipe
  // only dry-runs, and a caller that stopped us takes it back (install --cancel).
  if (auto marked = mark_job_file(unattended, false); !marked) return marked;
  if (auto failure = run_shutdown({"/r", "/t", std::to_string(kRebootDelaySeconds), "/c",
                                   "Halvane: reboot to WinPE"})
                         .failure) {
    return restart_not_scheduled(*failure, confirm_wipe);
  }
  if (confirm_wipe) {
    if (auto marked = mark_job_file(unattended, true); !marked) {
      // Nothing armed: the restart must not come either, or it would come unexplained.
      auto aborted = abort_restart().failure;
      return fail(std::move(marked).error().context(
          aborted ? "arm the wipe (and the restart is still scheduled: " + *aborted + ")"
                  : "arm the wipe (the restart is taken back)"));
    }
    platform::write_stdout("WARNING: confirm_wipe=true — PE will WIPE disk 0 after reboot.\n");
    // The user's own file, confirmed by them: armed all the same, and the log says so.
    std::string unchecked =
        state->image_checked && *state->image_checked != "publisher"
            ? "; the image (" + state->image_source.value_or(state->image_path.value_or("?")) +
                  ") was not verified against a publisher's checksum"
            : "";
    if (auto logged = append_log("install confirm_wipe=true" + unchecked); !logged) return logged;
  } else {
    platform::write_stdout("confirm_wipe=false — PE will dry-run only (safe).\n");
    if (auto logged = append_log("install confirm_wipe=false (dry-run pe)"); !logged) return logged;
  }
  std::string message = std::string("rebooting to WinPE unattended=") + word(unattended) +
                        " wipe=" + word(confirm_wipe);
  if (auto set = set_phase(Phase::Installing, message); !set) return pass_on(set);
  add_to_report("restart", restart_report_json(RestartReport{kRebootDelaySeconds, confirm_wipe}));
  platform::write_stdout("reboot scheduled in " + std::to_string(kRebootDelaySeconds) +
                         "s\nAfter reboot, WinPE runs payload/Install-FromPE.ps1\n"
                         "Agent will be offline until new OS is up (or dry-run returns).\n");
  return {};
}

namespace {

// The one-time start into WinPE, taken back by the bundle's own script where it has one: true
// once it is. A bundle without one, or whose script fails, leaves it: the start that comes only
// dry-runs, the wipe disarmed before.
Result<bool> take_back_boot_once() {
  if (!file_exists(paths::pe_dir() / "payload" / kRemoveBootOnce)) {
    if (auto logged = append_log(std::string("the PE bundle has no ") + kRemoveBootOnce +
                                 ": the next start is WinPE's, a dry run");
        !logged) {
      return pass_on(logged);
    }
    return false;
  }
  auto removed = run_bundle_script(kRemoveBootOnce);
  if (!removed) {
    platform::write_stderr("warning: " + one_line(removed.error().render()) + "\n");
    if (auto logged = append_log("one-time start kept: " + removed.error().render()); !logged)
      return pass_on(logged);
    return false;
  }
  if (auto logged = append_log("one-time start into WinPE taken back"); !logged)
    return pass_on(logged);
  auto state = load_state();
  if (!state) return pass_on(state);
  if (state->phase == Phase::Prepared) {
    if (auto set = set_phase(Phase::ImageReady, "one-time start into WinPE taken back"); !set)
      return pass_on(set);
  }
  platform::write_stdout("one-time start into WinPE taken back\n");
  return true;
}

}  // namespace

Result<void> cancel_install() {
  // The wipe first: whatever happens to the restart, it can no longer erase the disk.
  if (auto disarmed = update_job_file([](Json& job) { job["confirm_wipe"] = false; }); !disarmed)
    return fail(std::move(disarmed).error().context("disarm the wipe"));
  ShutdownRun aborted = abort_restart();
  const std::optional<std::string>& not_aborted = aborted.failure;
  const bool none_scheduled = aborted.exit_code == kNoRestartScheduled;
  auto state = load_state();
  if (!state) return pass_on(state);
  std::string outcome = not_aborted      ? "wipe disarmed; the restart could not be taken back"
                        : none_scheduled ? "wipe disarmed; no restart was scheduled"
                                         : "restart taken back; wipe disarmed";
  if (state->phase == Phase::Installing) {
    if (auto set = set_phase(Phase::Prepared, outcome); !set) return pass_on(set);
  }
  if (auto logged = append_log("install cancelled: " + outcome); !logged) return logged;
  auto start = take_back_boot_once();
  if (!start) return pass_on(start);
  if (not_aborted) {
    return fail(Error(*not_aborted + "; the wipe is disarmed (confirm_wipe=false): the restart, "
                                     "if it comes, only dry-runs",
                      ErrorKind::NotRestarted));
  }
  add_to_report("restart", restart_report_json(RestartReport{std::nullopt, false, !*start}));
  platform::write_stdout(outcome + ": disk 0 will not be erased\n");
  return {};
}
