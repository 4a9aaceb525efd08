#include "agent/commands/inspect.hpp"

#include "agent/report.hpp"
#include "agent/wim/iso_source.hpp"

#include "common/path_text.hpp"
#include "common/progress_text.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace {

// Joins three numbers with dots: 10, 0 and 22621 give "10.0.22621".
std::string version_text(const wim::Version& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.build);
}

// A field from the image's own metadata, on one line whatever it holds (a name with "&#10;"
// must not read as a second image).
std::string or_unknown(const std::string& text) { return text.empty() ? "?" : one_line(text); }

}  // namespace

std::string images_text(const std::vector<wim::ImageInfo>& images) {
  std::string text;
  for (const wim::ImageInfo& image : images) {
    text += std::to_string(image.index) + "  " + or_unknown(image.name) + "  (" +
            or_unknown(image.edition_id) + ", " + wim::arch_name(image.arch) + ", " +
            version_text(image.version) + ", " + or_unknown(image.default_language) + ", " +
            or_unknown(image.installation_type) + ", " + format_byte_count(image.total_bytes) +
            ")\n";
  }
  return text;
}

InspectReport inspect_report(const std::vector<wim::ImageInfo>& images, std::uint32_t parts,
                             std::uint64_t bytes) {
  InspectReport report;
  report.parts = parts;
  report.bytes = bytes;
  for (const wim::ImageInfo& image : images) {
    report.images.push_back(InspectedImage{
        image.index, image.name, image.display_name, image.edition_id, image.installation_type,
        image.default_language, image.arch, version_text(image.version), image.total_bytes});
  }
  return report;
}

Result<void> inspect_image(const std::filesystem::path& path, bool json) {
  auto source = wim::open_image_file(path);
  if (!source) return with_context(std::move(source), "inspect " + path_text(path));
  auto file = wim::read_image_file(**source);
  if (!file) return with_context(std::move(file), "inspect " + path_text(path));
  const std::vector<wim::ImageInfo>* images = &file->images;
  // The names come from the file: nothing of them may drive the terminal.
  Json listed =
      inspect_report_json(inspect_report(*images, file->header.part_count, (*source)->size()));
  platform::write_stdout(json ? to_terminal_json(listed) + "\n"
                              : printable_lines(images_text(*images)));
  add_to_report("inspect", std::move(listed));
  return {};
}
