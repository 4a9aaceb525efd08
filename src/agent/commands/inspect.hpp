#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "agent/client_contract.hpp"
#include "agent/wim/metadata.hpp"
#include "common/error.hpp"
#include "common/json.hpp"

// `image inspect`: the editions an image file holds, from its header and XML data alone.

// A line per image: "{index}  {name}  ({EDITIONID}, {arch}, {version}, {language}, {type},
// {size})".
std::string images_text(const std::vector<wim::ImageInfo>& images);
// What --json prints and the report carries (client_contract.hpp).
InspectReport inspect_report(const std::vector<wim::ImageInfo>& images, std::uint32_t parts,
                             std::uint64_t bytes);

Result<void> inspect_image(const std::filesystem::path& path, bool json);
