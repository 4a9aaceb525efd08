#include "agent/commands/prepare.hpp"

#include "agent/activity_log.hpp"
#include "agent/artifact/checksum.hpp"
#include "agent/artifact/download.hpp"
#include "agent/artifact/pull_lock.hpp"
#include "agent/artifact/sidecar.hpp"
#include "agent/image_files.hpp"
#include "agent/config.hpp"
#include "agent/editions.hpp"
#include "agent/job_state.hpp"
#include "agent/local_image.hpp"
#include "agent/machine_facts.hpp"
#include "agent/paths.hpp"
#include "agent/pe_bundle.hpp"
#include "agent/progress_line.hpp"
#include "agent/record_file.hpp"
#include "agent/report.hpp"
#include "agent/staged_job.hpp"
#include "agent/wim/iso_source.hpp"
#include "agent/wim/metadata.hpp"
#include "agent/zip/extract.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/progress_text.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPrepared = "prepared — ready for install (reboot into WinPE)";

// Lines quote the console (a SKU, a backup folder, a URL) and the bundle's script: nothing in
// them may drive the terminal.
void print_line(const std::string& line) { platform::write_stdout(printable_lines(line) + "\n"); }
// Warnings go to standard error: a script reading the results gets only results.
void print_warning(const std::string& line) {
  platform::write_stderr(printable_lines("warning: " + line) + "\n");
}

// Puts the pulled image into the kit root: a second name of the same file where the data folder
// and the kit lie on one volume (5 GB need not be there twice), else a copy. Returns its path.
Result<fs::path> stage_image(const JobState& state, const std::string& sku, bool production) {
  fs::path source;
  if (state.image_path) {
    source = utf8_path(*state.image_path);
  } else {
    source = find_image_path(sku);
    // Not pulled here: a development checkout keeps its images beside the working directory.
    if (!file_exists(source)) source = utf8_path("images/" + sku + ".wim");
  }
  fs::path destination = paths::kit_images_dir() /
                         (source.has_filename() ? source.filename() : utf8_path(sku + ".wim"));
  if (file_exists(source)) {
    if (source != destination) {
      // What an earlier copy that was stopped left beside it (hundreds of MB) goes first.
      platform::remove_stale_temporaries(destination, std::chrono::minutes(1));
      ProgressLine copy(ProgressStep::CopyingImage);
      auto linked = platform::link_or_copy(source, destination, copy.follower());
      copy.finish();
      if (!linked) return pass_on(linked);
      print_line((*linked ? "image linked into the kit (same volume, no second copy) at "
                          : "image copied to ") +
                 path_text(destination));
    }
    return destination;
  }
  if (production) return fail("the image pulled for " + sku + " is missing: " + path_text(source));
  if (!file_exists(destination)) {
    if (auto written = platform::write_file_atomic(
            destination, "placeholder for " + sku + " — replace with real install.wim\n");
        !written) {
      return pass_on(written);
    }
  }
  print_warning("source image missing, wrote placeholder " + path_text(destination));
  return destination;
}

}  // namespace

Result<std::string> run_bundle_script(const std::string& name) {
  fs::path script = paths::pe_dir() / "payload" / utf8_path(name);
  if (!file_exists(script)) return fail("missing " + name + " under pe/payload — update PE bundle");
  fs::path copy = paths::job_dir() / utf8_path(name);
  if (auto copied = platform::copy_file(script, copy); !copied) return pass_on(copied);
  auto ran = platform::run_captured(
      "powershell", {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", path_text(copy),
                     "-KitRoot", path_text(paths::kit_root())});
  if (!ran) return pass_on(ran);
  std::string streams = lossy_utf8(ran->out) + "\n" + lossy_utf8(ran->err);
  if (ran->exit_code != 0) return fail(name + " failed:\n" + streams);
  return name + " ok\n" + streams;
}

namespace {

// The most skipped entries printed, and carried in the report for the caller to show; the
// manifest has them all.
constexpr std::size_t kMostPrintedSkips = 20;
// With 250 skips, 20 are printed followed by "and 230 more", and the report lists 200 but still
// gives the count as 250.
constexpr std::size_t kMostReportedSkips = 200;

// Backs up what `request` asks, and tells of it: on standard output, in the log, to the caller.
// An incomplete backup fails unless the request allows it: then the caller asks the user.
Result<StagedBackup> back_up_first(const BackupRequest& request) {
  if (auto logged = log_activity("正在备份到另一块磁盘"); !logged) return pass_on(logged);
  auto done = back_up(request);
  if (!done) {
    std::string message = "backup failed: " + done.error().render();
    if (auto recorded = record_failure(message); !recorded) return pass_on(recorded);
    return fail(std::move(done).error().context("back up"));
  }
  std::string size = format_byte_count(done->bytes);
  std::string folder = path_text(done->folder);
  std::string manifest = path_text(done->folder / kBackupManifest);
  std::string skipped = done->skipped.empty() ? ""
                                              : ", " + std::to_string(done->skipped.size()) +
                                                    " skipped (listed in " + manifest + ")";
  print_line("backup written " + folder + ": " + std::to_string(done->files) + " files, " + size +
             skipped);
  for (std::size_t i = 0; i < done->skipped.size() && i < kMostPrintedSkips; ++i) {
    print_line("  skipped " + done->skipped[i].path + ": " + done->skipped[i].reason);
  }
  if (done->skipped.size() > kMostPrintedSkips) {
    print_line("  and " + std::to_string(done->skipped.size() - kMostPrintedSkips) + " more");
  }
  if (auto logged =
          append_log("backup written " + folder + " files=" + std::to_string(done->files) +
                     " bytes=" + std::to_string(done->bytes) +
                     " skipped=" + std::to_string(done->skipped.size()));
      !logged) {
    return pass_on(logged);
  }
  BackupReport report{folder, manifest,          done->files, done->bytes, done->skipped.size(),
                      {},     done->incomplete()};
  for (std::size_t i = 0; i < done->skipped.size() && i < kMostReportedSkips; ++i) {
    const BackupSkip& skip = done->skipped[i];
    report.skipped_files.push_back({skip.path, skip.reason, skip.lost, skip.cause});
  }
  add_to_report("backup", backup_report_json(report));
  if (done->incomplete() && !request.allow_skips) {
    std::string message = "backup incomplete: " + std::to_string(done->skipped.size()) +
                          " skipped, listed in " + manifest;
    if (auto recorded = record_failure(message); !recorded) return pass_on(recorded);
    return fail(message + "; pass --backup-allow-skips to go on without them");
  }
  if (auto logged = log_activity("备份完成：" + folder + "，共 " + std::to_string(done->files) +
                                 " 个文件，" + size);
      !logged) {
    return pass_on(logged);
  }
  return StagedBackup{request.items, done->folder};
}

}  // namespace

namespace {

// The image pulled at its index, as its own metadata describes it; none when unreadable.
std::optional<wim::ImageInfo> image_at_index(const std::optional<wim::ImageFile>& file,
                                             const JobState& state) {
  if (!file || !state.image_index) return std::nullopt;
  for (const wim::ImageInfo& image : file->images) {
    if (image.index == *state.image_index) return image;
  }
  return std::nullopt;
}

// The pulled image's header and metadata, read once for every check before staging; none when
// it cannot be read (the placeholders' road, refused where a wipe would be armed).
std::optional<wim::ImageFile> pulled_image_file(const JobState& state) {
  if (!state.image_path) return std::nullopt;
  auto source = wim::open_image_file(utf8_path(*state.image_path));
  auto file = source ? wim::read_image_file(**source) : pass_on(source);
  if (!file) return std::nullopt;
  return std::move(*file);
}

// What the rules judge: the image itself (its architecture and version) whatever the SKU is
// called, else the built-in SKU's identity; none when neither tells.
struct JudgedSystem {
  SystemKind kind;
  std::string label;
};
std::optional<JudgedSystem> system_to_judge(const std::string& sku,
                                            const std::optional<wim::ImageInfo>& image) {
  const KnownEdition* known = known_edition(sku);
  std::optional<SystemKind> kind = known ? std::optional(known->kind()) : std::nullopt;
  std::string label = known ? std::string(known->label) : sku;
  if (image) {
    auto release = release_of(image->version.major, image->version.minor, image->version.build);
    if (release && image->arch) {
      kind = SystemKind{*release, *image->arch};
      if (!known && !image->name.empty()) label = one_line(image->name);
    }
  }
  if (!kind) return std::nullopt;
  return JudgedSystem{*kind, label};
}

// Before anything is staged or backed up: an edition this computer cannot run is refused, with
// every reason; what it runs with a caveat is said.
Result<void> check_machine_fits(const JobState& state, const std::optional<wim::ImageFile>& file) {
  std::optional<wim::ImageInfo> image = image_at_index(file, state);
  auto system = system_to_judge(*state.image_sku, image);
  if (!system) return {};
  auto facts = machine_facts();
  if (!facts) {
    if (auto recorded = record_failure(facts.error().render()); !recorded) return recorded;
    return pass_on(facts);
  }
  std::optional<std::uint64_t> installed;
  if (image && image->total_bytes > 0) installed = image->total_bytes;
  std::string refusals;
  for (FitReason reason : judge_fit(*facts, system->kind, installed)) {
    if (is_refusal(reason)) {
      refusals += (refusals.empty() ? "" : "; ") + std::string(fit_reason_text(reason));
    } else {
      print_warning(std::string(fit_reason_text(reason)));
    }
  }
  if (refusals.empty()) return {};
  std::string message = "this computer cannot run " + system->label + ": " + refusals;
  if (auto recorded = record_failure(message); !recorded) return recorded;
  return fail(Error(message, ErrorKind::MachineUnfit));
}

}  // namespace

namespace {

// A failure as the check reports it: its text and its kind.
ReportedFailure reported(const Error& error) {
  return ReportedFailure{error.render(), error.kind(), error.shortage()};
}

// What prepare would do, said and reported, with nothing changed: where the backup would go
// and the room it needs, and where the PE bundle would come from.
Result<void> check_prepare(const PrepareRequest& request) {
  CheckReport check;
  if (request.backup) {
    if (auto backup = check_backup(*request.backup)) {
      print_line("backup would go to " + path_text(backup->destination) + ": " +
                 format_byte_count(backup->needed) + " needed, " + format_byte_count(backup->free) +
                 " free");
      check.backup = BackupPlace{path_text(backup->destination), backup->needed, backup->free};
    } else {
      print_line("backup: " + backup.error().render());
      check.backup_problem = reported(backup.error());
    }
  }
  if (request.pe_url) {
    print_line("PE bundle from " + *request.pe_url);
    check.pe_source = "download";
  } else if (check_boot_files(paths::pe_dir())) {
    print_line("PE bundle staged before, at " + path_text(paths::pe_dir()));
    check.pe_source = "staged";
  } else {
    Error none(request.production ? kNoPeSourceForProduction : kNoPeSource, ErrorKind::NoPeSource);
    print_line("PE bundle: " + none.render());
    check.pe_problem = reported(none);
  }
  add_to_report("check", check_report_json(check));
  return {};
}

// One part of a split image is nothing WinPE can apply: refused before anything is backed up
// or staged.
Result<void> check_pulled_image_whole(const JobState& state,
                                      const std::optional<wim::ImageFile>& file) {
  if (!file) return {};
  if (auto whole = wim::check_whole_image(file->header); !whole) {
    std::string message = *state.image_path + ": " + whole.error().render();
    if (auto recorded = record_failure(message); !recorded) return recorded;
    return fail(Error(message, ErrorKind::PartOfSplitImage));
  }
  return {};
}

// The kit's folders made, the job's kept to its owner, and the job file of an earlier prepare
// gone: only a prepare that gets to its end leaves one, so that one cut short (a failed backup,
// a killed agent) can arm no wipe.
Result<fs::path> clear_kit_for_job() {
  if (auto made = paths::ensure_kit_dirs(); !made) return pass_on(made);
  // job.json carries the device token and the kit root is machine-wide: keep its directory
  // to the owner (and on Windows SYSTEM and Administrators, for WinPE).
  if (auto restricted = platform::restrict_to_owner(paths::job_dir()); !restricted)
    return pass_on(restricted);
  fs::path job_file = paths::job_dir() / "job.json";
  if (std::error_code error; fs::remove(job_file, error), error)
    return fail(Error(error.message()).context("remove " + path_text(job_file)));
  return job_file;
}

// The job WinPE reads, with the bundle's answer file beside it when it has one.
Result<void> write_job(const fs::path& job_file, const JobState& state, const fs::path& image,
                       const std::optional<StagedBackup>& backup, const fs::path& pe) {
  auto config = load_config();
  if (!config) return pass_on(config);
  auto facts = machine_facts();
  if (!facts) return pass_on(facts);
  // WinPE lays out the disk for the firmware this computer booted from; UEFI when unknown.
  JobMedium medium{path_text(image), true, facts->firmware == Firmware::Bios ? "mbr" : "uefi",
                   true};
  if (auto written = platform::write_file_atomic(
          job_file, to_pretty_json(staged_job(*config, state, medium, backup, job_moment_now())),
          platform::FileAccess::OwnerOnly);
      !written)
    return written;
  fs::path answer_file = pe / "unattend" / "autounattend.xml";
  if (file_exists(answer_file)) {
    if (auto copied = platform::copy_file(answer_file, paths::job_dir() / "autounattend.xml");
        !copied)
      return copied;
  }
  print_line("job written " + path_text(job_file));
  return {};
}

}  // namespace

Result<void> prepare_pe(const PrepareRequest& request) {
  if (request.check_only) return check_prepare(request);
  auto state = load_state();
  if (!state) return pass_on(state);
  if (!state->image_sku) {
    if (auto recorded = record_failure("prepare requires image first (agent image pull --sku ...)");
        !recorded) {
      return recorded;
    }
    return fail("no image_sku in job state");
  }
  const std::string sku = *state->image_sku;
  if (auto set = set_phase(Phase::Preparing, "preparing WinPE for " + sku); !set)
    return pass_on(set);
  auto job_file = clear_kit_for_job();
  if (!job_file) return pass_on(job_file);
  const std::optional<wim::ImageFile> pulled = pulled_image_file(*state);
  if (auto fits = check_machine_fits(*state, pulled); !fits) return fits;
  if (auto whole = check_pulled_image_whole(*state, pulled); !whole) return whole;
  if (auto current = check_staged_source(*state); !current) {
    if (auto recorded = record_failure(current.error().render()); !recorded) return recorded;
    return current;
  }

  std::optional<StagedBackup> staged_backup;
  if (request.backup) {
    auto made = back_up_first(*request.backup);
    if (!made) return pass_on(made);
    staged_backup = std::move(*made);
  }

  auto staged = request.pe_url       ? stage_downloaded_bundle(*request.pe_url, request.pe_sha256,
                                                               request.allow_unverified)
                : request.production ? keep_staged_bundle()
                                     : stage_local_bundle();
  if (!staged) return staged;
  fs::path pe = paths::pe_dir();
  print_line("pe staged at " + path_text(pe));

  auto image_copy = stage_image(*state, sku, request.production);
  if (!image_copy) return pass_on(image_copy);
  if (auto written = write_job(*job_file, *state, *image_copy, staged_backup, pe); !written)
    return written;

  if (!check_boot_files(pe)) {
    if (auto present = check_boot_files_present(pe); !present) return present;
  }
  auto boot_once = run_bundle_script(kApplyBootOnce);
  if (!boot_once) return pass_on(boot_once);
  print_line(*boot_once);
  if (auto logged = append_log("prepare: boot-once configured (or dry-run)"); !logged)
    return logged;
  if (auto set = set_phase(Phase::Prepared, kPrepared); !set) return pass_on(set);
  add_to_report("prepared", prepared_report_json({path_text(pe), path_text(*image_copy)}));
  print_line(kPrepared);
  return {};
}
