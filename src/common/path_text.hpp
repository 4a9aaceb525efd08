#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Paths cross into and out of text as UTF-8 on every system (never the Windows code page).
inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_text(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
