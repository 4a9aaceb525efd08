#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

// The images folder's files: what a SKU may be called, and where its image is.

// The extensions an image is kept with, in the order they are looked for.
inline constexpr std::array<std::string_view, 3> kImageExtensions = {".esd", ".wim", ".iso"};

// Fails with "invalid sku: {}" for a SKU that could leave the images directory or that a
// Windows file name cannot hold. The SKU names files, and it comes from the command line, the
// desktop client and the console alike.
Result<void> check_sku(std::string_view sku);

// The image of `sku` in the images directory: the first of ".esd", ".wim", ".iso" that exists,
// else the ".wim" name.
std::filesystem::path find_image_path(std::string_view sku);

// The extension an image downloaded from `url` is stored with.
std::string image_extension_for_url(std::string_view url);
