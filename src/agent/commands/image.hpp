#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/command_requests.hpp"
#include "common/error.hpp"

// Gets the image of `pull.sku` into the images directory and records it in the job state: from
// `pull.url` (verified unless `allow_unverified`, over `connections`, resumed where an earlier
// pull stopped), else an image already there, else a placeholder.
Result<void> pull_image(const PullRequest& pull);

// Checks that the image of `sku` exists and is not empty.
Result<void> verify_image(const std::string& sku);
