#include "agent/commands/usb.hpp"

#include <chrono>

#include "agent/activity_log.hpp"
#include "agent/artifact/checksum.hpp"
#include "agent/artifact/pull_lock.hpp"
#include "agent/image_files.hpp"
#include "agent/pe_bundle.hpp"
#include "agent/config.hpp"
#include "agent/job_state.hpp"
#include "agent/local_image.hpp"
#include "agent/paths.hpp"
#include "agent/progress_line.hpp"
#include "agent/report.hpp"
#include "agent/staged_job.hpp"
#include "agent/usb/bundle_media.hpp"
#include "agent/usb/disk_choice.hpp"
#include "agent/usb/disk_writer.hpp"
#include "agent/usb/fat32_names.hpp"
#include "agent/usb/image_split.hpp"
#include "agent/wim/iso_source.hpp"
#include "agent/wim/metadata.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/progress_text.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;

// Names and models come from the disks' firmware, paths from the environment: none of it may
// drive the terminal.
void print_line(const std::string& line) { platform::write_stdout(printable_lines(line) + "\n"); }

// A test may make the image's split limit small, so that small images are split as large ones
// are (the limit of a part, and of a FAT32 file, in bytes).
constexpr const char* kTestSplitVariable = "CORVANE_TEST_FAT32_FILE_LIMIT";

usb::SplitLimits split_limits() {
  usb::SplitLimits limits;
  if (auto text = platform::env(kTestSplitVariable)) {
    auto value = parse_decimal(*text);
    if (value && *value >= wim::kHeaderSize) limits = {*value, *value};
  }
  return limits;
}

// The disks a write must never erase, with why: where this computer, this program and what the
// write reads from are.
std::vector<usb::KeptDisk> kept_disks(const std::optional<fs::path>& image) {
  std::vector<usb::KeptDisk> kept;
  auto keep = [&](const std::optional<fs::path>& path, const char* why) {
    if (!path) return;
    std::error_code error;
    if (!fs::exists(*path, error)) return;
    auto disks = platform::disks_under(*path);
    if (!disks) return;
    for (const std::string& name : *disks) kept.push_back({name, why});
  };
  if (auto system = platform::system_volume()) keep(system->root, "the running system is on it");
  if (auto erased = platform::erased_disk()) kept.push_back({*erased, "the install erases it"});
  keep(platform::program_path(), "this program is on it");
  keep(paths::data_dir(), "the agent's data folder is on it");
  keep(paths::kit_root(), "the kit folder is on it");
  keep(image, "the image is on it");
  return kept;
}

Result<std::vector<usb::DiskVerdict>> judged_disks(const std::optional<fs::path>& image) {
  auto disks = platform::list_disks();
  if (!disks) return with_context(std::move(disks), "list the disks");
  return usb::judge_disks(*disks, kept_disks(image));
}

ReportedDisk reported(const platform::DiskInfo& disk, const std::string& why_not = "") {
  return ReportedDisk{
      disk.id,     usb::disk_label(disk),        disk.vendor,    disk.model, disk.size,
      disk.serial, platform::bus_name(disk.bus), disk.removable, why_not};
}

std::optional<fs::path> pulled_image_of(const JobState& state, const std::string& sku) {
  if (state.image_sku != sku || !state.image_path) return std::nullopt;
  return utf8_path(*state.image_path);
}

// The disk the request names, as it is now: offered, of the size confirmed (and the serial
// given). Errors say that nothing was written.
Result<platform::DiskInfo> named_disk(const UsbWriteRequest& request,
                                      const std::optional<fs::path>& image) {
  auto verdicts = judged_disks(image);
  if (!verdicts) return pass_on(verdicts);
  for (const usb::DiskVerdict& verdict : *verdicts) {
    const platform::DiskInfo& disk = verdict.disk;
    if (disk.id != request.disk) continue;
    std::string refusing = "refusing to erase " + disk.id + " (" + usb::disk_label(disk) + ")";
    if (verdict.refused) return fail(refusing + ": " + *verdict.refused);
    if (disk.size != request.confirm_erase) {
      return fail(Error(refusing + ": it holds " + std::to_string(disk.size) + " bytes, not the " +
                            std::to_string(request.confirm_erase) +
                            " confirmed; list the disks again",
                        ErrorKind::DiskChanged));
    }
    if (request.serial && disk.serial != *request.serial) {
      return fail(Error(refusing + ": its serial is \"" + disk.serial + "\", not \"" +
                            *request.serial + "\" as listed; list the disks again",
                        ErrorKind::DiskChanged));
    }
    return disk;
  }
  return fail(Error("no disk " + request.disk + " is there (usb list shows the disks)",
                    ErrorKind::DiskChanged));
}

// The install image as the volume holds it: whole, or split into parts a FAT32 file can hold.
struct VolumeImage {
  std::vector<usb::VolumeFile> files;
  std::string job_path;  // where WinPE finds it (the first part)
  bool whole = true;     // the very file pulled
};

Result<VolumeImage> volume_image(const fs::path& image_path, const JobState& state) {
  auto opened = wim::open_image_file(image_path);
  if (!opened) return pass_on(opened);
  std::shared_ptr<wim::ByteSource> source = std::move(*opened);
  auto file = wim::read_image_file(*source);
  if (!file) return with_context(std::move(file), "read " + path_text(image_path));
  if (auto whole = wim::check_whole_image(file->header); !whole)
    return with_context(std::move(whole), path_text(image_path));
  const std::vector<wim::ImageInfo>& images = file->images;
  std::uint32_t index = state.image_index.value_or(1);
  auto found = std::find_if(images.begin(), images.end(),
                            [&](const wim::ImageInfo& image) { return image.index == index; });
  if (found == images.end())
    return fail(path_text(image_path) + " holds no image " + std::to_string(index));
  if (state.image_edition && found->edition_id != *state.image_edition) {
    return fail(path_text(image_path) + ": image " + std::to_string(index) + " is " +
                found->edition_id + ", not the " + *state.image_edition + " pulled");
  }
  const std::string folder = paths::kit_path_on_volume(paths::kKitImages) + "/";
  bool iso = ascii_lowercase(path_text(image_path.extension())) == ".iso";
  VolumeImage image;
  usb::SplitLimits limits = split_limits();
  if (source->size() <= limits.file) {
    std::string extension = iso ? ".wim" : ascii_lowercase(path_text(image_path.extension()));
    if (iso && file->header.solid()) extension = ".esd";
    std::string name = folder + "install" + extension;
    image.files.push_back({name, usb::whole(source, source->size())});
    image.job_path = name;
    image.whole = !iso;
    return image;
  }
  std::array<std::uint8_t, 16> guid{};
  if (auto random = platform::fill_random(guid); !random) return pass_on(random);
  auto parts = usb::split_image(source, "install", guid, limits);
  if (!parts) return with_context(std::move(parts), "split " + path_text(image_path));
  for (usb::ImagePart& part : *parts)
    image.files.push_back({folder + part.name, std::move(part.content)});
  image.job_path = image.files.front().path;
  image.whole = false;
  print_line("image split into " + std::to_string(parts->size()) + " parts of at most " +
             format_byte_count(limits.part) + " (no FAT32 file holds 4 GiB)");
  return image;
}

// "\Halvane\images\install.wim": a path on the volume as WinPE names it, whatever its letter.
std::string on_volume(const std::string& path) {
  std::string out = "\\" + path;
  for (char& c : out) c = c == '/' ? '\\' : c;
  return out;
}

usb::VolumeIdentity new_identity() {
  usb::VolumeIdentity identity;
  std::array<std::uint8_t, 8> random{};
  (void)platform::fill_random(random);
  identity.volume_id = static_cast<std::uint32_t>(random[0] | random[1] << 8 | random[2] << 16 |
                                                  static_cast<std::uint32_t>(random[3]) << 24);
  identity.disk_signature = static_cast<std::uint32_t>(
      random[4] | random[5] << 8 | random[6] << 16 | static_cast<std::uint32_t>(random[7]) << 24);
  std::tm now = platform::local_time(std::time(nullptr));
  identity.when = usb::dos_date_time(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour,
                                     now.tm_min, now.tm_sec);
  return identity;
}

std::string seconds_text(std::chrono::milliseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(time.count()) / 1000.0);
  return text;
}

}  // namespace

Result<void> list_usb_disks(bool json) {
  auto state = load_state();
  auto verdicts = judged_disks(state && state->image_path
                                   ? std::optional<fs::path>(utf8_path(*state->image_path))
                                   : std::nullopt);
  if (!verdicts) return pass_on(verdicts);
  UsbDisksReport report;
  for (const usb::DiskVerdict& verdict : *verdicts) {
    if (!verdict.refused) {
      report.disks.push_back(reported(verdict.disk));
    } else {
      report.not_offered.push_back(reported(verdict.disk, *verdict.refused));
    }
  }
  Json list = usb_disks_report_json(report);
  add_to_report("usb_disks", list);  // for the client, which lists them on its screen
  if (json) {
    platform::write_stdout(to_pretty_json(list) + "\n");
    return {};
  }
  bool any = false;
  for (const usb::DiskVerdict& verdict : *verdicts) {
    if (verdict.refused) continue;
    const platform::DiskInfo& disk = verdict.disk;
    any = true;
    print_line(disk.id + ": " + usb::disk_label(disk) + ", " + std::to_string(disk.size) +
               " bytes, " + platform::bus_name(disk.bus) +
               (disk.serial.empty() ? "" : ", serial " + disk.serial));
  }
  if (!any) print_line("no removable USB disk to write (plug one in, then list again)");
  for (const usb::DiskVerdict& verdict : *verdicts) {
    if (verdict.refused)
      print_line("not offered: " + verdict.disk.id + " (" + usb::disk_label(verdict.disk) +
                 "): " + *verdict.refused);
  }
  return {};
}

namespace {

// The job for whatever computer the disk starts (its firmware is that computer's), and the
// bundle's answer file when it has one.
std::vector<usb::VolumeFile> job_files(const AgentConfig& config, const JobState& state,
                                       const VolumeImage& image) {
  std::vector<usb::VolumeFile> files;
  std::string job = to_pretty_json(staged_job(
      config, state, JobMedium{on_volume(image.job_path), image.whole, "detect", false, true},
      std::nullopt, job_moment_now()));
  std::uint64_t job_size = job.size();
  files.push_back({paths::kit_path_on_volume(paths::kKitJob, "job.json"),
                   usb::whole(wim::memory_bytes(std::move(job)), job_size)});
  fs::path answers = paths::pe_dir() / "unattend" / "autounattend.xml";
  if (std::error_code error; fs::is_regular_file(answers, error)) {
    auto size = fs::file_size(answers, error);
    if (!error) {
      files.push_back({paths::kit_path_on_volume(paths::kKitJob, "autounattend.xml"),
                       usb::whole(usb::file_content(answers, size), size)});
    }
  }
  return files;
}

// The disk once more, just before it is erased: still there, the same size and serial; held.
Result<platform::RawDisk> open_still_named(const UsbWriteRequest& request,
                                           const platform::DiskInfo& disk,
                                           const std::optional<fs::path>& image_path,
                                           const usb::Fat32Layout& layout) {
  UsbWriteRequest again = request;
  again.serial = disk.serial;
  auto still = named_disk(again, image_path);
  if (!still) return with_context(std::move(still), "nothing was written");
  auto raw = platform::RawDisk::open(*still);
  if (!raw) return with_context(std::move(raw), "nothing was written");
  if (raw->size() != layout.disk_bytes) {
    return fail(Error("nothing was written: " + disk.id + " opens as " +
                          std::to_string(raw->size()) + " bytes, not the " +
                          std::to_string(layout.disk_bytes) + " listed",
                      ErrorKind::DiskChanged));
  }
  return raw;
}

// Whether the disk starts on BIOS computers too (the bundle's bootsect.exe set it up), and the
// line that says so.
Result<std::pair<bool, std::string>> bios_start(const usb::BundleMedia& media,
                                                const platform::DiskInfo& disk) {
  if (!media.boot_sector_tool)
    return std::pair{false, std::string("the PE bundle has no boot\\bootsect.exe: the disk "
                                        "starts on UEFI computers only")};
  auto ran = platform::run_boot_sector_tool(*media.boot_sector_tool, disk);
  if (!ran) return with_context(std::move(ran), "set up the BIOS start of " + disk.id);
  return std::pair{*ran, std::string(*ran ? "BIOS start set up by the bundle's bootsect.exe: the "
                                            "disk starts on UEFI and BIOS computers"
                                          : "the bundle's bootsect.exe runs on Windows only: the "
                                            "disk starts on UEFI computers only")};
}

// The pulled image of the request's edition, checked and verified, with the lock that keeps
// any pull from changing it while it is written.
struct CheckedImage {
  fs::path path;
  platform::File pull_lock;
};

Result<CheckedImage> checked_image(const UsbWriteRequest& request, const JobState& state,
                                   const fs::path& image_path) {
  // A pull that ended since the state was read leaves other bytes than its checksum: refused
  // by the verification below.
  auto lock = lock_pull(paths::images_dir() / utf8_path(request.sku + ".lock"), request.sku);
  if (!lock) return pass_on(lock);
  if (!state.image_sha256) {
    return fail("the image pulled for " + request.sku +
                " has no checksum it was verified "
                "against: pull it again with its checksum");
  }
  // The stick arms a wipe on whatever computer it starts: only for an edition the pull
  // confirmed, as install --confirm-wipe asks.
  if (!state.image_edition || !state.image_index) {
    return fail(
        "refusing to arm the wipe: the pulled image's edition was not confirmed (its editions "
        "could not be read when it was pulled): pull an image that holds the edition, then "
        "write the disk again");
  }
  if (auto current = check_staged_source(state); !current) return pass_on(current);
  ProgressLine progress(ProgressStep::VerifyingImage);
  auto verified = verify_sha256(image_path, *state.image_sha256, &progress);
  progress.finish();
  if (!verified) return pass_on(verified);
  print_line("image verified: " + path_text(image_path));
  return CheckedImage{image_path, std::move(*lock)};
}

// The PE bundle's files: downloaded now, else the one staged before; its boot files real ones.
Result<usb::BundleMedia> pe_media(const UsbWriteRequest& request) {
  if (request.pe_url) {
    if (auto staged = stage_pe_bundle(*request.pe_url, request.pe_sha256, request.allow_unverified);
        !staged)
      return pass_on(staged);
  } else if (auto real = check_boot_files(paths::pe_dir()); !real) {
    return fail(
        Error("no PE bundle to write: pass --pe-url with the bundle's address (the "
              "client takes it from \"pe\" in its catalog), or run prepare first",
              ErrorKind::NoPeSource));
  }
  auto media = usb::bundle_media(paths::pe_dir());
  if (!media) return pass_on(media);
  if (!media->absent.empty()) {
    std::string absent;
    for (const std::string& path : media->absent) absent += (absent.empty() ? "" : ", ") + path;
    print_line("note: the PE bundle has no " + absent);
  }
  return media;
}

// Everything the stick holds, laid out before anything is written: a disk too small is refused
// untouched.
struct VolumePlan {
  usb::Fat32Layout layout;
  usb::DiskPlan plan;
  std::size_t image_parts = 0;
};

Result<VolumePlan> plan_volume(const platform::DiskInfo& disk, std::vector<usb::VolumeFile> files,
                               const fs::path& image_path, const JobState& state) {
  auto image = volume_image(image_path, state);
  if (!image) return pass_on(image);
  auto config = load_config();
  if (!config) return pass_on(config);
  const std::size_t parts = image->files.size();
  for (usb::VolumeFile& file : image->files) files.push_back(std::move(file));
  for (usb::VolumeFile& file : job_files(*config, state, *image)) files.push_back(std::move(file));

  auto layout = usb::plan_fat32(disk.size, disk.sector_size);
  if (!layout) return with_context(std::move(layout), "nothing was written to " + disk.id);
  auto planned = usb::plan_disk(*layout, files, new_identity());
  if (!planned) return with_context(std::move(planned), "nothing was written to " + disk.id);
  return VolumePlan{*layout, std::move(*planned), parts};
}

}  // namespace

Result<void> write_usb_disk(const UsbWriteRequest& request) {
  if (auto valid = check_sku(request.sku); !valid) return valid;
  auto state = load_state();
  if (!state) return pass_on(state);
  std::optional<fs::path> image_path = pulled_image_of(*state, request.sku);
  if (!image_path)
    return fail("no image pulled for " + request.sku + ": run image pull --sku " + request.sku);
  auto disk = named_disk(request, image_path);
  if (!disk) return pass_on(disk);
  print_line("disk " + disk->id + ": " + usb::disk_label(*disk) +
             " — everything on it will be "
             "erased");

  auto image = checked_image(request, *state, *image_path);
  if (!image) return pass_on(image);
  auto media = pe_media(request);
  if (!media) return pass_on(media);
  auto volume = plan_volume(*disk, std::move(media->files), image->path, *state);
  if (!volume) return pass_on(volume);

  auto raw = open_still_named(request, *disk, image_path, volume->layout);
  if (!raw) return pass_on(raw);
  if (auto logged = append_log("usb write " + disk->id + " sku=" + request.sku); !logged)
    return logged;
  ProgressLine writing(ProgressStep::WritingUsb), verifying(ProgressStep::VerifyingUsb);
  auto written = usb::write_disk(*raw, volume->plan, writing, verifying);
  writing.finish();
  verifying.finish();
  if (!written) return with_context(std::move(written), "write " + disk->id);
  if (auto closed = raw->close(); !closed)
    return with_context(std::move(closed), "write " + disk->id);

  auto started = bios_start(*media, *disk);
  if (!started) return pass_on(started);
  const auto& [bios, bios_line] = *started;
  const usb::DiskPlan& planned = volume->plan;
  std::string summary = "written " + disk->id + ": " + std::to_string(planned.files) + " files, " +
                        format_byte_count(planned.file_bytes) + " in " +
                        seconds_text(written->writing) + ", read back and verified in " +
                        seconds_text(written->verifying);
  print_line(summary);
  print_line(bios_line);
  print_line(
      "to install: start the other computer from this disk (its boot menu: often F12, "
      "F11 or Esc); WinPE asks before it erases that computer's disk 0");
  if (auto logged = append_log("usb " + summary); !logged) return logged;
  add_to_report("usb", usb_report_json(UsbReport{
                           disk->id, usb::disk_label(*disk), planned.files, planned.file_bytes,
                           written->bytes, static_cast<std::uint64_t>(written->writing.count()),
                           static_cast<std::uint64_t>(written->verifying.count()),
                           volume->image_parts, bios}));
  return {};
}
