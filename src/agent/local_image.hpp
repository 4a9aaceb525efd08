#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "agent/wim/metadata.hpp"
#include "common/error.hpp"
#include "platform/platform.hpp"

// A Windows image the user already has, taken where it lies: a .wim or .esd as it is, or the
// install image inside an install ISO (WinPE applies image files, not discs).

// What the job keeps of the file an image was staged from.
struct ImageSource {
  std::filesystem::path path;
  std::string sha256;    // of the file itself (the ISO, for a disc)
  std::string identity;  // identity_text of the file when it was read
};

// A file's identity as the job record keeps it: "volume:file:size:modified".
std::string identity_text(const platform::FileIdentity& identity);

// The identity of the regular file at `path` (never through a link).
Result<platform::FileIdentity> identity_of(const std::filesystem::path& path);

// The image staged from a local file.
struct StagedLocalImage {
  std::filesystem::path staged;  // in the images folder
  std::string staged_sha256;     // what prepare and the kit check
  ImageSource source;
};

// The image file at `path` (a regular file, never through a link), its metadata read: for a
// caller that checks the edition before any byte is hashed or copied.
struct LocalImageFile {
  std::filesystem::path path;
  platform::FileIdentity identity;
  wim::ImageFile metadata;
  bool disc = false;              // an ISO, whose install image is taken out of it
  std::uint64_t image_bytes = 0;  // what is staged: the file, or the disc's install image
  std::string inner_suffix;       // the extension the staged image gets: ".wim" or ".esd"
};
Result<LocalImageFile> open_local_image(const std::filesystem::path& path);

// Stages `file` as `{stem}{inner_suffix}` in `images_dir`: a .wim or .esd linked there (or
// copied where the folder is on another volume), an ISO's install image written out of it, with
// each SHA-256 computed once as the bytes pass. Fails, leaving nothing staged, when the file
// changed while it was read.
Result<StagedLocalImage> stage_local_image(const LocalImageFile& file,
                                           const std::filesystem::path& images_dir,
                                           const std::string& stem);

// Fails unless the file recorded is still there as it was read (the same file, size and time of
// last change): an image staged from a file the user changed or removed since is stale.
Result<void> check_source_unchanged(const std::filesystem::path& path, const std::string& identity);

struct JobState;
// The same for the image the job records, when it was staged from a file of the user's.
Result<void> check_staged_source(const JobState& state);
