#pragma once

#include <array>
#include <vector>

#include "desk/palette.hpp"

// The client's picture: the brand square of the rail, a rounded accent square with a white "T".
// Described here in the rail's units (the square is 32 wide), and drawn from the description
// at any size: for the window's icon, and by tools/make_icon for the Windows program's .ico.
namespace desk {

struct IconBox {
  float left, top, right, bottom;
};

struct BrandIconDescription {
  float side = 32;
  float corner = 8;  // the radius of the square's corners
  Colour fill = palette::kAccent;
  Colour mark = palette::kWhite;
  // The "T": its bar and its stem.
  std::array<IconBox, 2> mark_boxes{{{8.5f, 7.5f, 23.5f, 11.5f}, {14, 7.5f, 18, 24.5f}}};
};
inline constexpr BrandIconDescription kBrandIcon{};

// A square picture, `size` pixels wide, as rows of straight (not premultiplied) RGBA from the
// top.
struct BrandIcon {
  int size = 0;
  std::vector<unsigned char> rgba;
};

// The description drawn at `size` (1 to 1024) pixels, its edges smoothed.
BrandIcon render_brand_icon(int size, const BrandIconDescription& description = kBrandIcon);

}  // namespace desk
