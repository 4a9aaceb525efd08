#include "agent/pe_bundle.hpp"

#include "agent/activity_log.hpp"
#include "agent/artifact/download.hpp"
#include "agent/artifact/pull_lock.hpp"
#include "agent/artifact/sidecar.hpp"
#include "agent/paths.hpp"
#include "agent/progress_line.hpp"
#include "agent/record_file.hpp"
#include "agent/wim/byte_source.hpp"
#include "agent/wim/metadata.hpp"
#include "agent/zip/extract.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kSmallestBootWim = 1'000'000;

// Lines quote the bundle's address: nothing in them may drive the terminal.
void print_line(const std::string& line) { platform::write_stdout(printable_lines(line) + "\n"); }
void print_warning(const std::string& line) {
  platform::write_stderr(printable_lines("warning: " + line) + "\n");
}

Result<void> system_result(const std::error_code& error) {
  if (error) return fail(error.message());
  return {};
}

// The kit is machine-wide and others may have planted links in it: each directory we write
// into is made a real one of ours, its parent being one already.
Result<void> make_kit_directory(const fs::path& path) {
  return platform::make_real_directory(path);
}

// Writes `text` to `path` unless a file is already there.
Result<void> write_if_missing(const fs::path& path, std::string_view text) {
  if (file_exists(path)) return {};
  return platform::write_file_atomic(path, text);
}

}  // namespace

Result<void> stage_downloaded_bundle(const std::string& pe_url,
                                     const std::optional<std::string>& pe_sha256,
                                     bool allow_unverified) {
  print_line("downloading PE bundle: " + pe_url);
  fs::path archive = paths::pe_download_path();
  fs::path lock_path = archive;
  lock_path += ".lock";
  auto lock = lock_pull(lock_path, "the PE bundle");
  if (!lock) return pass_on(lock);
  auto expected = resolve_expected_sha256(pe_sha256, pe_url, allow_unverified);
  if (!expected) return pass_on(expected);
  if (auto logged = append_log("downloading PE bundle " + pe_url); !logged) return logged;
  auto downloaded =
      download_verified(DownloadJob{pe_url, archive, *expected, 1, DownloadOf::PeBundle});
  if (!downloaded) return pass_on(downloaded);
  if (*expected) {
    if (auto logged = append_log("PE bundle sha256 verified " + **expected); !logged) return logged;
  }
  fs::path pe = paths::pe_dir();
  std::error_code error;
  fs::remove_all(pe, error);
  if (error) return fail(Error(error.message()).context("remove " + path_text(pe)));
  if (auto made = make_kit_directory(pe); !made) return made;
  ProgressLine extraction(ProgressStep::ExtractingPe);
  auto extracted = zip::extract_zip(archive, pe, &extraction);
  extraction.finish();
  if (!extracted) return pass_on(extracted);
  // Nothing of the bundle goes missing without a word.
  for (const std::string& name : extracted->skipped) {
    if (auto logged = append_log("PE bundle entry skipped (unsafe name): " + name); !logged)
      return logged;
  }
  return check_boot_files(pe);
}

Result<void> keep_staged_bundle() {
  if (auto made = paths::ensure_kit_dirs(); !made) return made;
  if (!check_boot_files(paths::pe_dir()))
    return fail(Error(kNoPeSourceForProduction, ErrorKind::NoPeSource));
  return {};
}

Result<void> stage_local_bundle() {
  if (auto made = paths::ensure_kit_dirs(); !made) return made;
  fs::path pe = paths::pe_dir();
  std::optional<fs::path> source;
  for (const char* candidate : {"pe", "../pe", "../../pe"}) {
    if (fs::is_directory(fs::path(candidate) / "payload")) {
      source = candidate;
      break;
    }
  }
  if (source) {
    if (auto copied = copy_dir_all(*source / "payload", pe / "payload"); !copied) return copied;
    if (fs::exists(*source / "unattend")) {
      if (auto copied = copy_dir_all(*source / "unattend", pe / "unattend"); !copied) return copied;
    }
    if (fs::exists(*source / "manifest.json")) {
      if (auto copied = platform::copy_file(*source / "manifest.json", pe / "manifest.json");
          !copied)
        return copied;
    }
    // A developer's folder may carry real boot files too, laid out as in the bundle.
    if (fs::is_directory(*source / "sources")) {
      if (auto copied = copy_dir_all(*source / "sources", pe / "sources"); !copied) return copied;
    }
    if (fs::is_regular_file(*source / "boot.sdi")) {
      if (auto copied = platform::copy_file(*source / "boot.sdi", pe / "boot.sdi"); !copied)
        return copied;
    }
    if (auto made = make_kit_directory(pe / "sources"); !made) return made;
    if (auto written = write_if_missing(pe / "sources" / "boot.wim",
                                        "PLACEHOLDER_BOOT_WIM - replace with ADK-built WinPE\n");
        !written) {
      return written;
    }
  } else {
    // Nothing to stage from: keep real boot files an earlier staging left, else say how to get
    // some.
    if (!check_boot_files(pe)) return fail(Error(kNoPeSource, ErrorKind::NoPeSource));
    for (const char* sub : {"payload", "sources"}) {
      if (auto made = make_kit_directory(pe / sub); !made) return made;
    }
    if (auto written = write_if_missing(
            pe / "sources" / "boot.wim",
            "PLACEHOLDER_BOOT_WIM - run pe/build/Build-WinPE.ps1 on Windows ADK host\n");
        !written) {
      return written;
    }
  }
  if (auto written = write_if_missing(pe / "boot.sdi", "PLACEHOLDER_BOOT_SDI\n"); !written)
    return written;

  if (auto strict = check_boot_files(pe); !strict) {
    print_warning(strict.error().render());
    print_line("dev placeholders allowed; production must pass --pe-url with real zip");
    return check_boot_files_present(pe);
  }
  return {};
}

Result<void> stage_pe_bundle(const std::string& url, const std::optional<std::string>& sha256,
                             bool allow_unverified) {
  if (auto made = paths::ensure_kit_dirs(); !made) return made;
  return stage_downloaded_bundle(url, sha256, allow_unverified);
}

Result<void> check_boot_files(const fs::path& pe_dir) {
  if (auto present = check_boot_files_present(pe_dir); !present) return present;
  fs::path boot_wim = pe_dir / "sources" / "boot.wim";
  std::error_code error;
  std::uintmax_t size = fs::file_size(boot_wim, error);
  if (error) return fail(Error(error.message()).context("size of " + path_text(boot_wim)));
  if (size < kSmallestBootWim) {
    return fail(path_text(boot_wim) + " looks too small (" + std::to_string(size) +
                " bytes) — replace with ADK-built WinPE (vessa-pe.zip)");
  }
  // A file of the right size is not yet a WinPE: it must read as a Windows image.
  auto source = wim::FileSource::open(boot_wim);
  auto images = source ? wim::read_images(*source) : pass_on(source);
  if (!images) {
    return fail(std::move(images).error().context(path_text(boot_wim) +
                                                  " is no Windows image — replace with "
                                                  "ADK-built WinPE (vessa-pe.zip)"));
  }
  return {};
}

Result<void> check_boot_files_present(const fs::path& pe_dir) {
  for (const fs::path& needed : {pe_dir / "sources" / "boot.wim", pe_dir / "boot.sdi"}) {
    if (!file_exists(needed)) return fail("missing " + path_text(needed));
  }
  return {};
}

Result<void> copy_dir_all(const fs::path& from, const fs::path& to) {
  if (auto made = make_kit_directory(to); !made) return made;
  std::error_code error;
  for (fs::directory_iterator entry(from, error), end; !error && entry != end;
       entry.increment(error)) {
    fs::path target = to / entry->path().filename();
    if (entry->is_directory(error) && !entry->is_symlink(error)) {
      if (auto copied = copy_dir_all(entry->path(), target); !copied) return copied;
    } else if (auto copied = platform::copy_file(entry->path(), target); !copied) {
      return copied;
    }
  }
  return system_result(error);
}
