/*
 * Walks the candidate paths in order and stops at the first file that passes, handing back its
 * bytes with the path so that the caller need not read it again.
 */
#include "desk/font_choice.hpp"

#include "common/path_text.hpp"
#include "platform/platform.hpp"

namespace desk {

std::string cjk_font_name(const std::filesystem::path& path) {
  std::string name = path_text(path);
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == ' ' || c == '.') c = '_';
  }
  return "cjk-" + name;
}

std::optional<std::string> read_font_file(
    const std::filesystem::path& path, const std::function<bool(std::string_view bytes)>& usable) {
  auto bytes = platform::read_file(path);
  // The tests run left to right: `usable` is called only on bytes that were read and number at
  // least 1025.
  if (!bytes || bytes->size() < 1025 || !usable(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

std::optional<FontChoice> choose_cjk_font(
    const std::vector<std::filesystem::path>& candidates,
    const std::function<bool(std::string_view bytes)>& usable) {
  for (const auto& path : candidates) {
    if (auto bytes = read_font_file(path, usable))
      return FontChoice{path, cjk_font_name(path), std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace desk
