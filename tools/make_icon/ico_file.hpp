#pragma once

#include <string>
#include <vector>

#include "desk/brand_icon.hpp"

// A Windows icon file (.ico) holding several sizes of one picture: up to 48 pixels as 32-bit
// bitmaps, which every Windows reads; larger ones as PNG, which Windows reads from Vista on and
// which keeps the 256-pixel one small.
namespace make_icon {

std::string png_file(const desk::BrandIcon& icon);
std::string ico_file(const std::vector<desk::BrandIcon>& icons);

}  // namespace make_icon
