#include "agent/image_files.hpp"

#include <algorithm>

#include "agent/paths.hpp"
#include "agent/record_file.hpp"
#include "common/file_names.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"

namespace {

namespace fs = std::filesystem;

// Room for ".wim" and ".part.json" within the 255 characters of a file name.
constexpr std::size_t kLongestSku = 200;

}  // namespace

Result<void> check_sku(std::string_view sku) {
  bool bad = sku == "." || sku == ".." || sku.size() > kLongestSku || !is_valid_utf8(sku) ||
             is_windows_device_name(sku) || std::any_of(sku.begin(), sku.end(), [](char c) {
               return static_cast<unsigned char>(c) < 0x20 ||
                      std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
             });
  if (bad) return fail("invalid sku: " + quote_excerpt(sku));
  return {};
}

fs::path find_image_path(std::string_view sku) {
  fs::path dir = paths::images_dir();
  for (std::string_view extension : kImageExtensions) {
    fs::path candidate = dir / utf8_path(std::string(sku) + std::string(extension));
    if (file_exists(candidate)) return candidate;
  }
  return dir / utf8_path(std::string(sku) + ".wim");
}

std::string image_extension_for_url(std::string_view url) {
  std::string lower = ascii_lowercase(url.substr(0, url.find('?')));
  for (std::string_view extension : kImageExtensions) {
    if (lower.ends_with(extension)) return std::string(extension);
  }
  return ".wim";
}
