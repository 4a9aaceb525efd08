#include "agent/local_image.hpp"

#include <chrono>
#include <memory>

#include "agent/artifact/checksum.hpp"
#include "agent/job_state.hpp"
#include "agent/progress_line.hpp"
#include "agent/wim/iso_source.hpp"
#include "common/path_text.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"

namespace fs = std::filesystem;

namespace {

// An ISO's install image is written out a piece of this size at a time.
constexpr std::size_t kPiece = 1 << 20;

std::string lower_suffix(const fs::path& path) {
  return ascii_lowercase(path_text(path.extension()));
}

// The file read again after it was staged from: the same file, as it was.
Result<void> check_still(const LocalImageFile& file) {
  auto now = identity_of(file.path);
  if (!now) return pass_on(now);
  if (*now != file.identity) {
    return fail(Error(path_text(file.path) +
                          " changed while it was read: nothing was staged; read it again once "
                          "nothing writes to it",
                      ErrorKind::ChecksumMismatch));
  }
  return {};
}

// The install image inside the disc written to `to` as the bytes pass, hashed on the way.
Result<std::string> write_out(wim::ByteSource& image, const fs::path& to) {
  platform::remove_stale_temporaries(to, std::chrono::minutes(1));
  auto out = platform::File::create(to);
  if (!out) return pass_on(out);
  ProgressLine progress(ProgressStep::ExtractingImage);
  progress.set_total(image.size());
  std::string piece(kPiece, '\0');
  Sha256 hash;
  for (std::uint64_t at = 0; at < image.size();) {
    std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, image.size() - at));
    std::span<char> into(piece.data(), length);
    if (auto read = image.read_into(at, into); !read) return pass_on(read);
    hash.update(piece.data(), length);
    if (auto written = out->write_all(std::string_view(piece.data(), length)); !written)
      return with_context(std::move(written), "write " + path_text(to));
    at += length;
    progress.advance(length);
  }
  if (auto closed = out->close(); !closed)
    return with_context(std::move(closed), "write " + path_text(to));
  auto digest = hash.finish();
  return to_hex(digest.data(), digest.size());
}

// A disc lays its image out in few pieces, in order: more is read through the file system.
constexpr std::size_t kMostRuns = 4096;

bool in_disc_order(const std::vector<wim::IsoRun>& runs) {
  for (std::size_t i = 1; i < runs.size(); ++i) {
    if (runs[i].iso_offset < runs[i - 1].iso_offset + runs[i - 1].length) return false;
  }
  return true;
}

struct DiscDigests {
  std::string disc;
  std::string image;
};

// One read of the whole disc: every byte hashed for the disc's checksum, and the image's bytes,
// lying in `runs` in the disc's order, written to `to` and hashed as they pass.
Result<DiscDigests> write_out_in_one_read(const fs::path& iso, const std::vector<wim::IsoRun>& runs,
                                          const fs::path& to) {
  auto source = wim::FileSource::open(iso);
  if (!source) return pass_on(source);
  platform::remove_stale_temporaries(to, std::chrono::minutes(1));
  auto out = platform::File::create(to);
  if (!out) return pass_on(out);
  ProgressLine progress(ProgressStep::ExtractingImage);
  progress.set_total(source->size());
  std::string piece(kPiece, '\0');
  Sha256 disc_hash, image_hash;
  std::size_t run = 0;
  for (std::uint64_t at = 0; at < source->size();) {
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, source->size() - at));
    if (auto read = source->read_into(at, std::span<char>(piece.data(), length)); !read)
      return pass_on(read);
    disc_hash.update(piece.data(), length);
    const std::uint64_t end = at + length;
    for (; run < runs.size() && runs[run].iso_offset < end; ++run) {
      const wim::IsoRun& here = runs[run];
      const std::uint64_t from = std::max(here.iso_offset, at);
      const std::uint64_t until = std::min(here.iso_offset + here.length, end);
      if (from < until) {
        std::string_view bytes(piece.data() + (from - at), static_cast<std::size_t>(until - from));
        image_hash.update(bytes.data(), bytes.size());
        if (auto written = out->write_all(bytes); !written)
          return with_context(std::move(written), "write " + path_text(to));
      }
      if (here.iso_offset + here.length > end) break;  // goes on in the next piece
    }
    at = end;
    progress.advance(length);
  }
  if (run < runs.size()) return fail("the ISO ends before its install image does");
  if (auto closed = out->close(); !closed)
    return with_context(std::move(closed), "write " + path_text(to));
  auto disc = disc_hash.finish();
  auto image = image_hash.finish();
  return DiscDigests{to_hex(disc.data(), disc.size()), to_hex(image.data(), image.size())};
}

// The disc's checksum and its image written out: in one read where the image lies in order,
// else the disc hashed, then the image read through its file system.
Result<DiscDigests> stage_from_disc(const fs::path& iso, const fs::path& to) {
  auto opened = wim::open_image_file(iso);
  if (!opened) return pass_on(opened);
  auto* disc = dynamic_cast<wim::IsoSource*>(opened->get());
  auto runs = disc != nullptr ? disc->runs(kMostRuns) : std::nullopt;
  if (runs && in_disc_order(*runs)) return write_out_in_one_read(iso, *runs, to);
  ProgressLine hashing(ProgressStep::HashingImage);
  auto disc_sha256 = sha256_file(iso, &hashing);
  hashing.finish();
  if (!disc_sha256) return pass_on(disc_sha256);
  auto image_sha256 = write_out(**opened, to);
  if (!image_sha256) return pass_on(image_sha256);
  return DiscDigests{*disc_sha256, *image_sha256};
}

}  // namespace

Result<platform::FileIdentity> identity_of(const fs::path& path) {
  auto file = platform::File::open_regular(path);
  if (!file) return pass_on(file);
  auto identity = file->identity();
  if (!identity) return with_context(std::move(identity), "read " + path_text(path));
  return identity;
}

std::string identity_text(const platform::FileIdentity& identity) {
  return std::to_string(identity.volume) + ":" + std::to_string(identity.file) + ":" +
         std::to_string(identity.size) + ":" + std::to_string(identity.modified);
}

Result<LocalImageFile> open_local_image(const fs::path& path) {
  auto file = wim::FileSource::open(path);
  if (!file) return pass_on(file);
  LocalImageFile local;
  local.path = path;
  auto identity = file->identity();
  if (!identity) return with_context(std::move(identity), "read " + path_text(path));
  local.identity = *identity;
  auto image = wim::open_image_file(std::make_unique<wim::FileSource>(std::move(*file)));
  if (!image) return pass_on(image);
  auto metadata = wim::read_image_file(**image);
  if (!metadata) return with_context(std::move(metadata), "read " + path_text(path));
  local.metadata = std::move(*metadata);
  local.image_bytes = (*image)->size();
  if (auto* disc = dynamic_cast<wim::IsoSource*>(image->get())) {
    local.disc = true;
    local.inner_suffix = lower_suffix(utf8_path(disc->inner_path()));
  } else {
    local.inner_suffix = lower_suffix(path);
  }
  if (local.inner_suffix != ".wim" && local.inner_suffix != ".esd") local.inner_suffix = ".wim";
  return local;
}

Result<StagedLocalImage> stage_local_image(const LocalImageFile& file, const fs::path& images_dir,
                                           const std::string& stem) {
  StagedLocalImage staged;
  staged.staged = images_dir / utf8_path(stem + file.inner_suffix);
  staged.source.path = file.path;
  staged.source.identity = identity_text(file.identity);
  auto forget_staged = [&] {
    std::error_code ignored;
    fs::remove(staged.staged, ignored);
  };
  if (file.disc) {
    // A write cut short leaves what it wrote in place: it goes, no image of this file.
    auto digests = stage_from_disc(file.path, staged.staged);
    if (!digests) {
      forget_staged();
      return pass_on(digests);
    }
    staged.source.sha256 = digests->disc;
    staged.staged_sha256 = digests->image;
  } else {
    // The same bytes under a second name where it can be: a copy only across volumes.
    platform::remove_stale_temporaries(staged.staged, std::chrono::minutes(1));
    ProgressLine copying(ProgressStep::CopyingImage);
    auto linked = platform::link_or_copy(file.path, staged.staged, copying.follower());
    copying.finish();
    if (!linked) return pass_on(linked);
    ProgressLine hashing(ProgressStep::HashingImage);
    auto sha256 = sha256_file(staged.staged, &hashing);
    hashing.finish();
    if (!sha256) {
      forget_staged();
      return pass_on(sha256);
    }
    staged.staged_sha256 = staged.source.sha256 = *sha256;
  }
  if (auto still = check_still(file); !still) {
    forget_staged();
    return pass_on(still);
  }
  return staged;
}

Result<void> check_source_unchanged(const fs::path& path, const std::string& identity) {
  auto now = identity_of(path);
  if (!now) {
    return with_context(std::move(now), "the image file " + path_text(path) +
                                            " is gone or cannot be read: read it again (image "
                                            "pull --file)");
  }
  if (identity_text(*now) != identity) {
    return fail("the image file " + path_text(path) +
                " changed since it was read: read it again (image pull --file)");
  }
  return {};
}

Result<void> check_staged_source(const JobState& state) {
  if (!state.image_source || !state.image_source_identity) return {};
  return check_source_unchanged(utf8_path(*state.image_source), *state.image_source_identity);
}
