#include "agent/commands/inspect.hpp"

#include "agent/wim/iso_source.hpp"

#include "common/path_text.hpp"
#include "common/progress_text.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace {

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

Json images_json(const std::vector<wim::ImageInfo>& images) {
  Json list = Json::array();
  for (const wim::ImageInfo& image : images) {
    Json entry = Json::object();
    entry["index"] = image.index;
    entry["name"] = image.name;
    entry["display_name"] = image.display_name;
    entry["edition_id"] = image.edition_id;
    entry["arch"] = image.arch ? Json(*image.arch) : Json(nullptr);
    entry["version"] = version_text(image.version);
    entry["default_language"] = image.default_language;
    entry["installation_type"] = image.installation_type;
    entry["total_bytes"] = image.total_bytes;
    list.push_back(std::move(entry));
  }
  Json report = Json::object();
  report["images"] = std::move(list);
  return report;
}

Result<void> inspect_image(const std::filesystem::path& path, bool json) {
  auto source = wim::open_image_file(path);
  if (!source) return with_context(std::move(source), "inspect " + path_text(path));
  auto images = wim::read_images(**source);
  if (!images) return with_context(std::move(images), "inspect " + path_text(path));
  // The names come from the file: nothing of them may drive the terminal.
  platform::write_stdout(json ? to_terminal_json(images_json(*images)) + "\n"
                              : printable_lines(images_text(*images)));
  return {};
}
