#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/editions.hpp"
#include "agent/wim/metadata.hpp"
#include "common/error.hpp"

// Which image of an image file is the edition asked for.
namespace wim {

// What the image must be: one of the EDITIONIDs, and where known the architecture and the
// Windows release; always a client system ("Client"), never a server or setup media.
struct WantedEdition {
  std::string label;  // "Windows 11 Pro x64", for messages
  std::vector<std::string> edition_ids;
  std::optional<std::uint32_t> arch;
  std::optional<WindowsRelease> release;
};

// For a SKU: its known identity, with `edition_id` (the catalog's) in place of the known
// EDITIONIDs when given. None when there is nothing to check: an unknown SKU without one.
std::optional<WantedEdition> wanted_edition(std::string_view sku,
                                            const std::optional<std::string>& edition_id);

struct Chosen {
  const ImageInfo* image;
  std::string note;  // said when several matched: which was taken
};

// The image that is `wanted`: of several, the first whose default language is `language`,
// else the first. Fails with what the file holds when none is.
Result<Chosen> choose_image(const std::vector<ImageInfo>& images, const WantedEdition& wanted,
                            std::string_view language);

// "{index} {NAME} ({EDITIONID}, {arch}, {build})".
std::string image_summary(const ImageInfo& image);

}  // namespace wim
