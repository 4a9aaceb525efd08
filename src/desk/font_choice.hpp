#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which font file gives the window its Chinese.
namespace desk {

struct FontChoice {
  std::filesystem::path path;
  std::string name;   // "cjk-{path}" with '/', '\', ' ' and '.' made '_'
  std::string bytes;  // the whole file
};

// The name a font file goes by.
std::string cjk_font_name(const std::filesystem::path& path);

// The whole file when it reads, has more than 1024 bytes and `usable` accepts it.
std::optional<std::string> read_font_file(
    const std::filesystem::path& path, const std::function<bool(std::string_view bytes)>& usable);

// The first candidate that reads, has more than 1024 bytes and that `usable` accepts (a file
// the toolkit could not take would end the program); nullopt when none does.
std::optional<FontChoice> choose_cjk_font(
    const std::vector<std::filesystem::path>& candidates,
    const std::function<bool(std::string_view bytes)>& usable);

inline constexpr const char* kNoCjkFontWarning =
    "tarvik-desk: no CJK font found; Chinese will tofu\n";

}  // namespace desk
