#include "agent/commands/image.hpp"

#include <algorithm>
#include <array>

#include "agent/activity_log.hpp"
#include "agent/artifact/checksum.hpp"
#include "agent/artifact/download.hpp"
#include "agent/artifact/partial_file.hpp"
#include "agent/artifact/pull_lock.hpp"
#include "agent/artifact/range_source.hpp"
#include "agent/artifact/sidecar.hpp"
#include "agent/image_files.hpp"
#include "agent/job_state.hpp"
#include "agent/local_image.hpp"
#include "agent/machine_facts.hpp"
#include "agent/paths.hpp"
#include "agent/progress_line.hpp"
#include "agent/record_file.hpp"
#include "agent/verified_images.hpp"
#include "agent/report.hpp"
#include "agent/wim/edition_choice.hpp"
#include "agent/wim/iso_source.hpp"
#include "common/file_names.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;

// A pull of this SKU from a URL with another extension left its partial under another name.
void remove_other_partials(const std::string& sku, const fs::path& image_path) {
  for (std::string_view extension : kImageExtensions) {
    fs::path other = paths::images_dir() / utf8_path(sku + std::string(extension));
    if (other == image_path) continue;
    std::error_code ignored;
    fs::remove(partial_path(other), ignored);
    fs::remove(partial_record_path(other), ignored);
  }
}

// Offline, the image an earlier pull verified is still good when it still matches the checksum
// the job recorded for it: returns that checksum, or none when it cannot vouch for the image.
Result<std::optional<std::string>> verified_in_place(const std::string& sku,
                                                     const fs::path& image_path,
                                                     const Error& why_offline) {
  auto state = load_state();
  if (!state || state->image_sku != sku || state->image_path != path_text(image_path) ||
      !state->image_sha256 || !file_exists(image_path)) {
    return std::optional<std::string>();
  }
  ProgressLine hashing(ProgressStep::HashingImage);
  auto checksum = sha256_file(image_path, &hashing);
  hashing.finish();
  if (!checksum || *checksum != *state->image_sha256) return std::optional<std::string>();
  std::string line = "image already in place sku=" + sku + " sha256 " + *checksum +
                     "; not rechecked with the server, which could not be reached";
  if (auto logged = append_log(line + ": " + why_offline.render()); !logged) return pass_on(logged);
  platform::write_stdout(one_line(line) + "\n");
  return checksum;
}

// How long a pull waits for another that downloads the same image (for another edition).
constexpr std::chrono::seconds kLongestWaitForTheSameImage{6 * 60 * 60};

// How long each of the two small requests before a download may take.
constexpr std::chrono::seconds kProbeTimeout{15};

// Before gigabytes come: where the server answers ranges, the image's header and XML data are
// read first (two small requests), and an image without the edition is refused at once. Any
// other outcome (no ranges, no image file) leaves the decision to the verified download.
Result<void> check_edition_before_download(const PullRequest& pull, const fs::path& image_path) {
  if (image_extension_for_url(*pull.url) == ".iso" || file_exists(image_path)) return {};
  auto wanted = wim::wanted_edition(pull.sku, pull.edition_id);
  if (!wanted) return {};
  auto source = RangeSource::open(*pull.url, wim::kHeaderSize, kProbeTimeout);
  auto file = source ? wim::read_image_file(**source) : pass_on(source);
  if (!file) return append_log("edition not checked before the download: " + file.error().render());
  if (auto whole = wim::check_whole_image(file->header); !whole) return whole;
  auto chosen = wim::choose_image(file->images, *wanted, machine_language());
  if (!chosen) return pass_on(chosen);
  return {};
}

// Downloads and verifies the image into place, going on from an earlier pull's partial.
// Returns the checksum to record: the expected one, or none for an unverified download.
Result<std::optional<std::string>> pull_from_url(const PullRequest& pull,
                                                 const fs::path& image_path) {
  bool unreachable = false;
  auto expected = resolve_expected_sha256(pull.sha256, *pull.url, pull.allow_unverified,
                                          kSidecarTimeout, &unreachable);
  if (!expected && unreachable) {
    auto in_place = verified_in_place(pull.sku, image_path, expected.error());
    if (!in_place) return pass_on(in_place);
    if (*in_place) {
      if (auto recorded = record_verified(image_path, **in_place); !recorded)
        return pass_on(recorded);
      return in_place;
    }
  }
  if (!expected) return pass_on(expected);
  // One download of an image for all its editions: a pull of another edition of it waits for
  // one running, then takes a second name of the file it verified.
  std::optional<platform::File> same_image;
  if (*expected) {
    auto held = wait_for_lock(
        paths::images_dir() / utf8_path("sha256-" + **expected + ".lock"), "the same image",
        kLongestWaitForTheSameImage,
        [&] { platform::write_stdout("waiting for another pull of the same image to end\n"); });
    if (!held) return pass_on(held);
    same_image = std::move(*held);
    auto taken = take_verified_copy(paths::images_dir(), **expected, image_path);
    if (!taken) return pass_on(taken);
    if (*taken) {
      std::string line = "image already in place sku=" + pull.sku + " sha256 " + **expected;
      if (auto logged = append_log(line); !logged) return pass_on(logged);
      return *expected;
    }
  }
  if (auto fits = check_edition_before_download(pull, image_path); !fits) return pass_on(fits);
  remove_other_partials(pull.sku, image_path);
  DownloadJob job{*pull.url, image_path, *expected, pull.connections, DownloadOf::Image};
  job.largest = pull.fit_in;
  auto downloaded = download_verified(job);
  if (!downloaded) return pass_on(downloaded);
  // Recorded while the image's lock is held: a pull of another edition waiting for it then
  // finds the record, and takes the file instead of downloading it again.
  if (*expected) {
    if (auto recorded = record_verified(image_path, **expected); !recorded)
      return pass_on(recorded);
  }
  std::string line;
  if (downloaded->already_in_place) {
    line = "image already in place sku=" + pull.sku + " sha256 " + **expected;
  } else {
    if (*expected) {
      if (auto logged = append_log("image sha256 verified sku=" + pull.sku + " " + **expected);
          !logged) {
        return pass_on(logged);
      }
    }
    line = "downloaded " + *pull.url + " -> " + path_text(image_path);
  }
  if (auto logged = append_log(line); !logged) return pass_on(logged);
  return *expected;
}

// Without a URL: adopts an image already there, or leaves a placeholder where it would be.
Result<std::optional<std::string>> adopt_or_placeholder(const std::string& sku,
                                                        fs::path& image_path) {
  image_path = find_image_path(sku);
  if (file_exists(image_path)) {
    // A checksum that cannot be computed is simply not recorded.
    ProgressLine hashing(ProgressStep::HashingImage);
    auto checksum = sha256_file(image_path, &hashing);
    hashing.finish();
    return checksum ? std::optional<std::string>(*checksum) : std::nullopt;
  }
  std::string placeholder = "placeholder image for sku=" + sku + "\nreplace with real CDN pull\n";
  if (auto written = platform::write_file_atomic(image_path, placeholder); !written)
    return pass_on(written);
  if (auto logged =
          append_log("image pull placeholder sku=" + sku + " path=" + path_text(image_path));
      !logged) {
    return pass_on(logged);
  }
  return std::optional<std::string>();
}

// What the image's own metadata says of the edition pulled.
struct EditionFound {
  std::optional<std::uint32_t> index;
  std::optional<std::string> edition_id;
  std::optional<std::uint32_t> build;
};

// Finds the edition asked for among the images the file holds. An image whose editions cannot
// be read (a placeholder, an unknown format) or an edition nothing describes goes on as index
// 1 with a warning, unconfirmed; an image without the edition fails.
Result<EditionFound> find_edition(const PullRequest& pull, const fs::path& image_path) {
  auto warn = [&](const std::string& why) -> Result<EditionFound> {
    std::string line = "warning: " + why + ": index 1 will be staged, its edition unconfirmed";
    if (auto logged = append_log(line); !logged) return pass_on(logged);
    platform::write_stderr(one_line(line) + "\n");
    return EditionFound{};
  };
  auto source = wim::open_image_file(image_path);
  auto file = source ? wim::read_image_file(**source) : pass_on(source);
  if (!file) return warn("the image's editions cannot be read (" + file.error().render() + ")");
  // One part of several is nothing WinPE can apply: never an image ready.
  if (auto whole = wim::check_whole_image(file->header); !whole) return pass_on(whole);
  auto wanted = wim::wanted_edition(pull.sku, pull.edition_id);
  if (!wanted) return warn("nothing says which edition " + pull.sku + " is");
  auto chosen = wim::choose_image(file->images, *wanted, machine_language());
  if (!chosen) return pass_on(chosen);
  if (!chosen->note.empty()) platform::write_stdout(one_line(chosen->note) + "\n");
  const wim::ImageInfo& image = *chosen->image;
  std::string line = "image index " + wim::image_summary(image);
  if (auto logged = append_log(line + " sku=" + pull.sku); !logged) return pass_on(logged);
  platform::write_stdout(one_line(line) + "\n");
  return EditionFound{image.index, image.edition_id, image.version.build};
}

// Clears the job's image when it names `image_path`: nothing may be staged from a file that is
// gone.
Result<void> forget_image(const fs::path& image_path) {
  auto state = load_state();
  if (!state) return pass_on(state);
  if (state->image_path != path_text(image_path)) return {};
  state->image_sku.reset();
  state->image_path.reset();
  state->image_sha256.reset();
  state->image_index.reset();
  state->image_edition.reset();
  state->image_build.reset();
  state->image_source.reset();
  state->image_source_sha256.reset();
  state->image_source_identity.reset();
  state->image_checked.reset();
  return save_state(*state);
}

// A Windows image the user has: the edition checked in its metadata before anything is hashed
// or copied, then staged into the images folder.
Result<StagedLocalImage> pull_from_file(const PullRequest& pull) {
  const fs::path path = utf8_path(*pull.file);
  auto wanted = wim::wanted_edition(pull.sku, pull.edition_id);  // pull_image checked there is one
  std::optional<std::string> expected;
  if (pull.sha256) {
    auto normalized = normalize_sha256(*pull.sha256);
    if (!normalized) return pass_on(normalized);
    expected = *normalized;
  }
  auto file = open_local_image(path);
  if (!file) return with_context(std::move(file), "read the image file " + path_text(path));
  if (auto whole = wim::check_whole_image(file->metadata.header); !whole)
    return with_context(std::move(whole), path_text(path));
  if (auto chosen = wim::choose_image(file->metadata.images, *wanted, machine_language()); !chosen)
    return with_context(std::move(chosen), path_text(path));
  if (pull.fit_in && file->image_bytes > *pull.fit_in)
    return fail(too_large_for(file->image_bytes, *pull.fit_in).context(path_text(path)));
  auto staged = stage_local_image(*file, paths::images_dir(), pull.sku);
  if (!staged) {
    // A stage cut short removes what it wrote over: the job's image of that name is gone too.
    fs::path at = paths::images_dir() / utf8_path(pull.sku + file->inner_suffix);
    if (!file_exists(at)) {
      forget_verified(at);
      if (auto forgotten = forget_image(at); !forgotten) return pass_on(forgotten);
    }
    return pass_on(staged);
  }
  if (expected && *expected != staged->source.sha256) {
    std::error_code ignored;
    fs::remove(staged->staged, ignored);
    return fail(Error("sha256 mismatch for " + path_text(path) + ": expected " + *expected +
                          ", got " + staged->source.sha256,
                      ErrorKind::ChecksumMismatch));
  }
  std::string line = "image staged from " + path_text(path) + " sha256 " + staged->source.sha256 +
                     (expected ? " (as given)" : "") +
                     "; not verified against a publisher's checksum";
  if (auto logged = append_log(line); !logged) return pass_on(logged);
  platform::write_stdout(one_line(line) + "\n");
  return staged;
}

}  // namespace

Result<void> pull_image(const PullRequest& pull) {
  const std::string& sku = pull.sku;
  if (auto valid = check_sku(sku); !valid) return valid;
  // Judged before any byte is fetched: an address to download from, an edition to look for.
  if (pull.url && !is_web_address(trim_unicode_space(*pull.url)))
    return fail("not an http or https address: " + quote_excerpt(*pull.url));
  if ((pull.url || pull.file) && !wim::wanted_edition(sku, pull.edition_id)) {
    return fail("nothing says which edition " + sku +
                " is: give --edition-id with the EDITIONID the image holds");
  }
  // Held until the job records the image: a second pull of the SKU waits for nothing of ours.
  std::error_code error;
  fs::create_directories(paths::images_dir(), error);
  if (error)
    return fail(Error(error.message()).context("create " + path_text(paths::images_dir())));
  auto lock = lock_pull(paths::images_dir() / utf8_path(sku + ".lock"), sku);
  if (!lock) return pass_on(lock);
  if (auto set = set_phase(Phase::ImagePulling, "pulling " + sku); !set) return pass_on(set);

  fs::path image_path;
  Result<std::optional<std::string>> checksum;
  std::optional<ImageSource> source;
  if (pull.file) {
    auto staged = pull_from_file(pull);
    if (!staged) return pass_on(staged);
    image_path = staged->staged;
    checksum = std::optional<std::string>(staged->staged_sha256);
    source = staged->source;
  } else if (pull.url) {
    image_path = paths::images_dir() / utf8_path(sku + image_extension_for_url(*pull.url));
    checksum = pull_from_url(pull, image_path);
  } else {
    checksum = adopt_or_placeholder(sku, image_path);
  }
  if (!checksum) return pass_on(checksum);
  // The checksum first: only then is the metadata the publisher's.
  auto found = find_edition(pull, image_path);
  if (!found) {
    // A download that is not the edition asked for (or only a part of a split image) is no
    // image of this SKU: it goes, and so does the job's record of an earlier image at its name,
    // which the download replaced.
    if (pull.url || pull.file) {
      fs::remove(image_path, error);
      forget_verified(image_path);
      if (auto forgotten = forget_image(image_path); !forgotten) return forgotten;
    }
    return pass_on(found);
  }

  auto state = load_state();
  if (!state) return pass_on(state);
  state->phase = Phase::ImageReady;
  state->message = "image ready: " + sku;
  state->image_sku = sku;
  state->image_path = path_text(image_path);
  state->image_sha256 = *checksum;
  state->image_index = found->index;
  state->image_edition = found->edition_id;
  state->image_build = found->build;
  state->image_source = source ? std::optional(path_text(source->path)) : std::nullopt;
  state->image_source_sha256 = source ? std::optional(source->sha256) : std::nullopt;
  state->image_source_identity = source ? std::optional(source->identity) : std::nullopt;
  state->image_checked = pull.file && pull.sha256            ? "given"
                         : pull.url && checksum->has_value() ? "publisher"
                                                             : "none";
  if (auto saved = save_state(*state); !saved) return saved;
  add_to_report("image", image_report_json({sku, path_text(image_path), checksum->value_or(""),
                                            source ? path_text(source->path) : "",
                                            source ? source->sha256 : ""}));
  // A console may name the SKU: C1 controls pass the name check, not the terminal.
  platform::write_stdout(one_line("image ready sku=" + sku + " path=" + path_text(image_path)) +
                         "\n");
  // An image already in place fetched nothing: it stays ready for this computer's disk.
  std::error_code unsized;
  std::uintmax_t bytes = fs::file_size(image_path, unsized);
  if (pull.fit_in && !unsized && bytes > *pull.fit_in)
    return fail(too_large_for(bytes, *pull.fit_in));
  return {};
}

Result<void> verify_image(const std::string& sku) {
  if (auto valid = check_sku(sku); !valid) return valid;
  fs::path image_path = find_image_path(sku);
  if (!file_exists(image_path)) return fail("missing image " + path_text(image_path));
  std::error_code error;
  std::uintmax_t size = fs::file_size(image_path, error);
  if (error) return fail(Error(error.message()).context("size of " + path_text(image_path)));
  if (size == 0) return fail("empty image " + path_text(image_path));
  platform::write_stdout(one_line("verify ok sku=" + sku + " bytes=" + std::to_string(size)) +
                         "\n");
  return {};
}
