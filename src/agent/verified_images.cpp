/*
 * Remembers which checksum an image file was verified to have, so that the same content can be
 * reused without hashing it again. The record lies beside the image and pairs the checksum with
 * the file's identity at that moment. A lookup reads the identity afresh and ignores the record
 * when the two differ. Taking a copy searches a folder's records for a wanted checksum, then links
 * or copies the match and records it under its new name.
 */
#include "agent/verified_images.hpp"

#include "agent/local_image.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSuffix = ".verified";
// A record is a checksum and an identity on one line: more is no record of ours.
constexpr std::size_t kLargestRecord = 512;

fs::path record_of(const fs::path& image) {
  fs::path record = image;
  record += utf8_path(std::string(kSuffix));
  return record;
}

std::optional<std::string> identity_now(const fs::path& image) {
  auto identity = identity_of(image);
  if (!identity) return std::nullopt;
  return identity_text(*identity);
}

// The checksum a record holds for its image, when the image is still as it was verified.
std::optional<std::string> verified_sha256(const fs::path& record, const fs::path& image) {
  auto text = platform::read_small_file(record, kLargestRecord);
  if (!text) return std::nullopt;
  std::string_view line = trim_unicode_space(*text);
  // Split at the first blank: "ab12 X Y" gives checksum "ab12" and identity "X Y", so an identity
  // may hold blanks itself.
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto identity = identity_now(image);
  if (!identity || line.substr(space + 1) != *identity) return std::nullopt;
  return std::string(line.substr(0, space));
}

}  // namespace

// The checksum is taken as given and the identity read now, so call this only once the image has
// its final content.
Result<void> record_verified(const fs::path& image, const std::string& sha256) {
  auto identity = identity_now(image);
  if (!identity) return fail("read " + path_text(image) + " to record its checksum");
  return platform::write_file_atomic(record_of(image), sha256 + " " + *identity + "\n");
}

void forget_verified(const fs::path& image) {
  std::error_code ignored;
  fs::remove(record_of(image), ignored);
}

Result<bool> take_verified_copy(const fs::path& images_dir, const std::string& sha256,
                                const fs::path& image) {
  // A folder that cannot be listed counts as no copy found, not as an error.
  auto entries = platform::list_directory(images_dir);
  if (!entries) return false;
  // The image's own name first: a pull of the same edition again.
  if (verified_sha256(record_of(image), image) == sha256) return true;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (entry.kind != platform::EntryKind::File || !entry.text.ends_with(kSuffix)) continue;
    fs::path other =
        images_dir / utf8_path(entry.text.substr(0, entry.text.size() - kSuffix.size()));
    // An absent or outdated record yields nullopt, which equals no checksum, so that entry is
    // passed over.
    if (other == image || verified_sha256(images_dir / entry.name, other) != sha256) continue;
    auto linked = platform::link_or_copy(other, image);
    if (!linked) return pass_on(linked);
    if (auto recorded = record_verified(image, sha256); !recorded) return pass_on(recorded);
    return true;
  }
  return false;
}
