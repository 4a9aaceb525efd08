/*
 * Turns a SKU and an optional EDITIONID into a set of conditions, then picks the image of a file
 * that meets them all. wanted_edition() builds the conditions, choose_image() filters the images
 * through matches() and settles ties by language, and image_summary() words an image for the
 * messages.
 */
#include "agent/wim/edition_choice.hpp"

#include "common/text.hpp"

#include <algorithm>

namespace wim {

std::optional<WantedEdition> wanted_edition(std::string_view sku,
                                            const std::optional<std::string>& edition_id) {
  const KnownEdition* known = known_edition(sku);
  if (!known && !edition_id) return std::nullopt;
  WantedEdition wanted;
  if (known) {
    wanted.label = std::string(known->label) + " " + arch_name(known->arch);
    wanted.arch = known->arch;
    wanted.release = known->release;
    for (std::string_view id : known->edition_ids) {
      // An empty id would match an image that states no EDITIONID.
      if (!id.empty()) wanted.edition_ids.emplace_back(id);
    }
  } else {
    wanted.label = std::string(sku);
  }
  if (edition_id) {
    // Replaces the known ids instead of adding to them; a known SKU still keeps its architecture
    // and release conditions.
    wanted.edition_ids = {*edition_id};
    if (!known) wanted.label += " (" + *edition_id + ")";
  }
  return wanted;
}

namespace {

bool matches(const ImageInfo& image, const WantedEdition& wanted) {
  bool edition = std::find(wanted.edition_ids.begin(), wanted.edition_ids.end(),
                           image.edition_id) != wanted.edition_ids.end();
  bool arch = !wanted.arch || image.arch == wanted.arch;
  // A condition left unset passes, so an unknown SKU is judged by its EDITIONID and the
  // installation type alone.
  bool release = !wanted.release || is_release(*wanted.release, image.version.major,
                                               image.version.minor, image.version.build);
  return edition && arch && release && image.installation_type == "Client";
}

}  // namespace

std::string image_summary(const ImageInfo& image) {
  // The names are the file's: each stays on one line, whatever it holds.
  auto field = [](const std::string& text) { return text.empty() ? "?" : one_line(text); };
  return std::to_string(image.index) + " " + field(image.name) + " (" + field(image.edition_id) +
         ", " + arch_name(image.arch) + ", " + std::to_string(image.version.build) + ")";
}

// The result points into `images`, which must outlive it and stay unmodified while it is used.
Result<Chosen> choose_image(const std::vector<ImageInfo>& images, const WantedEdition& wanted,
                            std::string_view language) {
  std::vector<const ImageInfo*> found;
  for (const ImageInfo& image : images) {
    if (matches(image, wanted)) found.push_back(&image);
  }
  if (found.empty()) {
    std::string held;
    for (const ImageInfo& image : images) held += (held.empty() ? "" : ", ") + image_summary(image);
    return fail(
        Error("image has no " + wanted.label + ": it holds " + held, ErrorKind::EditionMissing));
  }
  if (found.size() == 1) return Chosen{found.front(), ""};
  const ImageInfo* chosen = found.front();
  std::string why = "the first";
  auto in_language = std::find_if(found.begin(), found.end(), [&](const ImageInfo* image) {
    // Without the first test, an empty language would pick an image that names no default
    // language.
    return !language.empty() && image->default_language == language;
  });
  if (in_language != found.end()) {
    chosen = *in_language;
    why = "in this computer's language (" + std::string(language) + ")";
  }
  // With two matches and no language match the note begins "2 images are Windows 11 Pro x64: took
  // the first, ".
  return Chosen{chosen, std::to_string(found.size()) + " images are " + wanted.label + ": took " +
                            why + ", " + image_summary(*chosen)};
}

}  // namespace wim
