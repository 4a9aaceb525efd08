/*
 * Compares the part of a name before its first dot, in lower case, with fixed device names and
 * numbered ports.
 */
#include "common/file_names.hpp"

#include <algorithm>
#include <string>

#include "common/text.hpp"

bool is_windows_device_name(std::string_view name) {
  std::string stem = ascii_lowercase(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  static constexpr std::string_view kNames[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  if (std::find(std::begin(kNames), std::end(kNames), stem) != std::end(kNames)) return true;
  if (!stem.starts_with("com") && !stem.starts_with("lpt")) return false;
  // "com1" leaves "1"; "com" leaves nothing and "com10" two digits, so neither counts as a device.
  std::string_view number = std::string_view(stem).substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\u00B9" ||
         number == "\u00B2" || number == "\u00B3";
}
