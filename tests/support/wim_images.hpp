#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// One edition of an image file made by wimlib-imagex.
struct WimEdition {
  std::string name;        // "Windows 11 Pro"
  std::string edition_id;  // "Professional"
  std::string build = "22631";
  std::string arch = "9";
  std::string language = "zh-CN";
};

// Writes `file` into `dir`: an image per edition, in order (index 1 first), each holding the
// same three files of 1 MiB. Fails the test when wimlib-imagex does.
void make_wim(const std::filesystem::path& dir, const std::string& file,
              const std::vector<WimEdition>& editions);
// Runs wimlib-imagex with `args` in `dir`.
void run_imagex(const std::filesystem::path& dir, std::vector<std::string> args);

inline constexpr std::size_t kWimFileSize = 1 << 20;

}  // namespace testing_support
