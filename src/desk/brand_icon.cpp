/*
 * Draws the brand picture by sampling. render_brand_icon places 16 points in each pixel, scales
 * them to the description's units, and tests each against the rounded square and, if it lies
 * inside, against the mark boxes. The two counts then become the pixel's colour and opacity, with
 * no state kept between calls.
 */
#include "desk/brand_icon.hpp"

#include <algorithm>
#include <cmath>

namespace desk {
namespace {

constexpr int kSamples = 4;  // per side of a pixel: 16 samples smooth an edge

bool inside_rounded_square(float x, float y, const BrandIconDescription& d) {
  if (x < 0 || y < 0 || x > d.side || y > d.side) return false;
  // The nearest point of the square shrunk by the corner radius.
  float nx = std::clamp(x, d.corner, d.side - d.corner);
  // std::clamp needs its low bound not above its high one, so `corner` may be at most half of
  // `side`. With side 32 and corner 8, the point (1, 1) goes to (8, 8): 49 + 49 = 98 is over 64,
  // so it is outside.
  float ny = std::clamp(y, d.corner, d.side - d.corner);
  float dx = x - nx, dy = y - ny;
  return dx * dx + dy * dy <= d.corner * d.corner;
}

bool inside_mark(float x, float y, const BrandIconDescription& d) {
  // A sample where two boxes overlap counts once, so in_mark never exceeds in_square.
  return std::any_of(d.mark_boxes.begin(), d.mark_boxes.end(), [&](const IconBox& box) {
    return x >= box.left && x < box.right && y >= box.top && y < box.bottom;
  });
}

unsigned char mix(std::uint8_t from, std::uint8_t to, float share) {
  return static_cast<unsigned char>(std::lround(from + (to - from) * share));
}

}  // namespace

BrandIcon render_brand_icon(int size, const BrandIconDescription& description) {
  size = std::clamp(size, 1, 1024);
  BrandIcon icon{size, std::vector<unsigned char>(static_cast<std::size_t>(size) * size * 4)};
  float unit = description.side / static_cast<float>(size);
  for (int row = 0; row < size; ++row) {
    for (int column = 0; column < size; ++column) {
      int in_square = 0, in_mark = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          float x = (static_cast<float>(column) + (sx + 0.5f) / kSamples) * unit;
          float y = (static_cast<float>(row) + (sy + 0.5f) / kSamples) * unit;
          if (!inside_rounded_square(x, y, description)) continue;
          ++in_square;
          if (inside_mark(x, y, description)) ++in_mark;
        }
      }
      unsigned char* pixel = &icon.rgba[(static_cast<std::size_t>(row) * size + column) * 4];
      // The share is taken of the covered samples, not of all 16, because the alpha is straight.
      // An edge pixel with 4 samples inside and none in the mark keeps the full fill colour, with
      // alpha 64.
      float mark_share = in_square > 0 ? static_cast<float>(in_mark) / in_square : 0;
      pixel[0] = mix(description.fill.r, description.mark.r, mark_share);
      pixel[1] = mix(description.fill.g, description.mark.g, mark_share);
      pixel[2] = mix(description.fill.b, description.mark.b, mark_share);
      pixel[3] =
          static_cast<unsigned char>(std::lround(255.0f * in_square / (kSamples * kSamples)));
    }
  }
  return icon;
}

}  // namespace desk
