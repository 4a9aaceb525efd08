/*
 * Moves a prepared job to the reboot: install_reboot checks the phase in the job state, writes the
 * wipe decision into job.json, logs it, sets the phase to Installing and calls `shutdown`. The
 * reboot comes last, so a failure in an earlier step leaves the computer running.
 */
#include "agent/commands/install.hpp"

#include "agent/activity_log.hpp"
#include "agent/job_state.hpp"
#include "agent/paths.hpp"
#include "agent/record_file.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace {

constexpr int kRebootDelaySeconds = 8;

const char* word(bool value) { return value ? "true" : "false"; }

// Adds or replaces confirm_wipe and unattended; the rewrite sorts the keys.
Result<void> mark_job_file(bool unattended, bool confirm_wipe) {
  std::filesystem::path job_file = paths::job_dir() / "job.json";
  // Without a job file there is nothing to mark, and the install goes on.
  if (!file_exists(job_file)) return {};
  auto text = read_text_file(job_file);
  if (!text) return pass_on(text);
  // Plain JSON, whoever wrote it last: a repeated key is valid there, and the last one counts.
  auto job = parse_json(*text, RepeatedKeys::LastWins);
  if (!job) return pass_on(job);
  // JSON that is not an object takes no keys and is written back with its value unchanged.
  if (job->is_object()) {
    (*job)["confirm_wipe"] = confirm_wipe;
    (*job)["unattended"] = unattended;
  }
  // The file carries the device token, so the rewrite must ask for owner-only access again.
  return platform::write_file_atomic(job_file, to_pretty_json(*job),
                                     platform::FileAccess::OwnerOnly);
}

}  // namespace

Result<void> install_reboot(const InstallRequest& request) {
  const bool unattended = request.unattended, confirm_wipe = request.confirm_wipe;
  auto state = load_state();
  if (!state) return pass_on(state);
  // Installing is accepted too: the phase is set before `shutdown` runs, so after a failed
  // `shutdown` the command can simply be repeated.
  if (state->phase != Phase::Prepared && state->phase != Phase::Installing) {
    std::string phase(wire_name(state->phase));
    if (auto recorded = record_failure("install refused: phase=" + phase + " (need prepared)");
        !recorded) {
      return recorded;
    }
    return fail("current phase is " + phase + ", run prepare first");
  }
  if (auto marked = mark_job_file(unattended, confirm_wipe); !marked) return marked;

  if (confirm_wipe) {
    platform::write_stdout("WARNING: confirm_wipe=true — PE will WIPE disk 0 after reboot.\n");
    if (auto logged = append_log("install confirm_wipe=true"); !logged) return logged;
  } else {
    platform::write_stdout("confirm_wipe=false — PE will dry-run only (safe).\n");
    if (auto logged = append_log("install confirm_wipe=false (dry-run pe)"); !logged) return logged;
  }
  std::string message = std::string("rebooting to WinPE unattended=") + word(unattended) +
                        " wipe=" + word(confirm_wipe);
  // Must come before the shutdown call, since the agent may not live long enough to record it
  // afterwards.
  if (auto set = set_phase(Phase::Installing, message); !set) return pass_on(set);

  auto shutdown = platform::run_captured(
      "shutdown",
      {"/r", "/t", std::to_string(kRebootDelaySeconds), "/c", "Halvane: reboot to WinPE"});
  if (!shutdown) return pass_on(shutdown);
  // A `shutdown` that started but refused is told apart by its exit code; its error output becomes
  // the message.
  if (shutdown->exit_code != 0) return fail("shutdown failed: " + lossy_utf8(shutdown->err));
  platform::write_stdout("reboot scheduled in " + std::to_string(kRebootDelaySeconds) +
                         "s\nAfter reboot, WinPE runs payload/Install-FromPE.ps1\n"
                         "Agent will be offline until new OS is up (or dry-run returns).\n");
  return {};
}
