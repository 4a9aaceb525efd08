#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"

// One file per image in the images folder, whatever edition of it was pulled: beside each image
// the agent verified against its checksum, a record of that checksum and of the file as it was
// then ("{image}.verified"), so that a pull of another edition of the same image takes a second
// name of that file instead of downloading it again, and reads only its metadata.

// Records that `image` was verified to hash to `sha256`.
Result<void> record_verified(const std::filesystem::path& image, const std::string& sha256);

// Removes the record of `image` (an image that is no longer one).
void forget_verified(const std::filesystem::path& image);

// Puts an image of the folder that was verified to hash to `sha256`, and has not changed since,
// at `image` (a second name of the same file): true when one was there (or `image` is it).
Result<bool> take_verified_copy(const std::filesystem::path& images_dir, const std::string& sha256,
                                const std::filesystem::path& image);
