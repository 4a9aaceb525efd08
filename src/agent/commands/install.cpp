#include "agent/commands/install.hpp"

#include "agent/activity_log.hpp"
#include "agent/commands/prepare.hpp"
#include "agent/job_state.hpp"
#include "agent/paths.hpp"
#include "agent/record_file.hpp"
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

// Adds or replaces confirm_wipe and unattended; the rewrite sorts the keys.
Result<void> mark_job_file(bool unattended, bool confirm_wipe) {
  auto job = read_job_file();
  if (!job) return pass_on(job);
  if (!*job) return {};
  if ((*job)->is_object()) {
    (**job)["confirm_wipe"] = confirm_wipe;
    (**job)["unattended"] = unattended;
  }
  return platform::write_file_atomic(job_file_path(), to_pretty_json(**job),
                                     platform::FileAccess::OwnerOnly);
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
  auto images = source ? wim::read_images(**source) : pass_on(source);
  if (!images)
    return fail(std::move(images).error().context("the staged image " + path_text(image)));
  for (const wim::ImageInfo& held : *images) {
    if (index != staged.end() && index->is_number_unsigned() &&
        held.index == index->get<std::uint64_t>() && held.edition_id == edition)
      return {};
  }
  return fail("the staged image " + path_text(image) + " holds no " + quote_excerpt(edition) +
              " at the index staged: prepare again");
}

// The restart could not be scheduled: the job goes back to prepared and a wipe is taken back,
// so that no later restart, for whatever reason, erases the disk without the user's knowing.
Result<void> restart_not_scheduled(const std::string& why, bool unattended, bool confirm_wipe) {
  if (confirm_wipe) {
    if (auto marked = mark_job_file(unattended, false); !marked) return marked;
  }
  std::string outcome =
      confirm_wipe ? "restart not scheduled; wipe disarmed" : "restart not scheduled";
  if (auto set = set_phase(Phase::Prepared, outcome); !set) return pass_on(set);
  if (!confirm_wipe) return fail(Error(why, ErrorKind::NotRestarted));
  if (auto logged = append_log("install: " + why + "; confirm_wipe=false again"); !logged)
    return logged;
  return fail(Error(why + "; the wipe is disarmed (confirm_wipe=false, phase prepared): disk 0 "
                          "will not be erased",
                    ErrorKind::NotRestarted));
}

}  // namespace

Result<void> install_reboot(const InstallRequest& request) {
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
  if (auto set = set_phase(Phase::Installing, message); !set) return pass_on(set);

  auto shutdown = platform::run_captured(
      "shutdown",
      {"/r", "/t", std::to_string(kRebootDelaySeconds), "/c", "Halvane: reboot to WinPE"});
  std::string failure;
  if (!shutdown) {
    failure = "run shutdown: " + shutdown.error().render();
  } else if (shutdown->exit_code != 0) {
    failure = "shutdown failed: " + std::string(trim_unicode_space(lossy_utf8(shutdown->err)));
  }
  if (!failure.empty()) return restart_not_scheduled(failure, unattended, confirm_wipe);
  platform::write_stdout("reboot scheduled in " + std::to_string(kRebootDelaySeconds) +
                         "s\nAfter reboot, WinPE runs payload/Install-FromPE.ps1\n"
                         "Agent will be offline until new OS is up (or dry-run returns).\n");
  return {};
}
