#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/requests.hpp"
#include "common/error.hpp"

// Fails with "invalid sku: {}" for a SKU that could leave the images directory or that a
// Windows file name cannot hold. The SKU names files, and it comes from the command line, the
// desktop client and the console alike.
Result<void> check_sku(std::string_view sku);

// The image of `sku` in the images directory: the first of ".esd", ".wim", ".iso" that exists,
// else the ".wim" name.
std::filesystem::path find_image_path(std::string_view sku);

// The extension an image downloaded from `url` is stored with.
std::string image_extension_for_url(std::string_view url);

// Gets the image of `pull.sku` into the images directory and records it in the job state: from
// `pull.url` (verified unless `allow_unverified`, over `connections`, resumed where an earlier
// pull stopped), else an image already there, else a placeholder.
Result<void> pull_image(const PullRequest& pull);

// Checks that the image of `sku` exists and is not empty.
Result<void> verify_image(const std::string& sku);
