// The window's scale arithmetic, and the icon drawn from its description.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "desk/brand_icon.hpp"
#include "desk/display_scale.hpp"
#include "ico_file.hpp"

namespace {

using desk::PixelSize;

// usable_scale takes the larger axis and holds it between 1 and 4. Values that are not finite or
// not above zero give 1, so infinity ends at 1 and not at the upper bound of 4: it has to be
// sorted out before the clamp.
TEST(DisplayScale, WhatTheSystemReportsWithinBounds) {
  float nan = std::numeric_limits<float>::quiet_NaN();
  float infinity = std::numeric_limits<float>::infinity();
  struct Case {
    const char* why;
    float x, y, scale;
  } cases[] = {
      {"100 %", 1, 1, 1},
      {"150 %, the common laptop", 1.5f, 1.5f, 1.5f},
      {"250 %, a 4K laptop", 2.5f, 2.5f, 2.5f},
      {"the larger of two axes", 1.25f, 1.5f, 1.5f},
      {"72 dpi: texts would be too small", 0.75f, 0.75f, 1},
      {"beyond any display", 9, 9, 4},
      {"zero", 0, 0, 1},
      {"negative", -2, -2, 1},
      {"not a number", nan, nan, 1},
      {"infinite", infinity, infinity, 1},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(desk::usable_scale(c.x, c.y), c.scale) << c.why;
}

TEST(DisplayScale, UnitsToPixelsAndBack) {
  // Both sides are multiplied by the same scale, as in 980 × 1.25 = 1225 and 640 × 1.25 = 800
  // below.
  EXPECT_EQ(desk::to_pixels(PixelSize{1080, 720}, 1), (PixelSize{1080, 720}));
  EXPECT_EQ(desk::to_pixels(PixelSize{1080, 720}, 1.5f), (PixelSize{1620, 1080}));
  EXPECT_EQ(desk::to_pixels(PixelSize{1080, 720}, 2), (PixelSize{2160, 1440}));
  EXPECT_EQ(desk::to_pixels(PixelSize{980, 640}, 1.25f), (PixelSize{1225, 800}));
  // A half goes up; rounding to the nearest even number would give 4 here.
  EXPECT_EQ(desk::to_pixels(3, 1.5f), 5) << "4.5 rounds up";

  desk::LogicalDisplay previous;
  // The sizes come in as pixels and leave as units: 1620 / 1.5 = 1080 and 1080 / 1.5 = 720.
  auto display = desk::logical_display({1620, 1080}, {1620, 1080}, 1.5f, previous);
  EXPECT_FLOAT_EQ(display.width, 1080);
  EXPECT_FLOAT_EQ(display.height, 720);
  EXPECT_FLOAT_EQ(display.framebuffer_scale_x, 1.5f);
  EXPECT_FLOAT_EQ(display.framebuffer_scale_y, 1.5f);
  // A minimised window has no size to derive a scale from, so the display of the frame before is
  // handed in to supply it.
  auto minimised = desk::logical_display({0, 0}, {0, 0}, 1.5f, display);
  EXPECT_FLOAT_EQ(minimised.width, 0);
  EXPECT_FLOAT_EQ(minimised.framebuffer_scale_x, 1.5f) << "kept, not divided by zero";

  // The unit goes to pixels, is rounded there and is divided back: 229 × 1.5 = 343.5, rounded to
  // 344, and 344 / 1.5 = 229.33. 230 is 345 whole pixels already and stays.
  EXPECT_FLOAT_EQ(desk::snap_to_pixel(229, 1.5f), 229 + 1 / 3.0f) << "343.5 pixels to 344";
  EXPECT_FLOAT_EQ(desk::snap_to_pixel(230, 1.5f), 230);
  EXPECT_FLOAT_EQ(desk::snap_to_pixel(10.25f, 2), 10.5f);
}

// The colour of a pixel of the icon, as "rrggbbaa".
std::string colour_at(const desk::BrandIcon& icon, float x_share, float y_share) {
  // The shares must stay below 1, or the index leaves the row or the picture. The cast truncates:
  // 0.1 of 16 is pixel 1.
  int x = static_cast<int>(x_share * icon.size), y = static_cast<int>(y_share * icon.size);
  const unsigned char* p = &icon.rgba[(static_cast<std::size_t>(y) * icon.size + x) * 4];
  char text[9];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", p[0], p[1], p[2], p[3]);
  return text;
}

TEST(BrandIcon, TheRailsSquareAtEverySize) {
  for (int size : {16, 24, 32, 48, 256}) {
    desk::BrandIcon icon = desk::render_brand_icon(size);
    // This has to stop the test on failure, because colour_at indexes the pixels without a check
    // of its own.
    ASSERT_EQ(icon.rgba.size(), static_cast<std::size_t>(size * size * 4));
    // Only the alpha byte is compared, so the colour under a clear pixel is left open.
    EXPECT_EQ(colour_at(icon, 0, 0).substr(6), "00") << size << ": the rounded corner is clear";
    EXPECT_EQ(colour_at(icon, 0.1f, 0.5f), "0b6bffff") << size << ": the accent fill";
    EXPECT_EQ(colour_at(icon, 0.5f, 0.5f), "ffffffff") << size << ": the T's stem";
    EXPECT_EQ(colour_at(icon, 0.375f, 0.29f), "ffffffff") << size << ": the T's bar";
    EXPECT_EQ(colour_at(icon, 0.3f, 0.6f), "0b6bffff") << size << ": beside the stem";
  }
  EXPECT_EQ(desk::render_brand_icon(0).size, 1) << "sizes are bounded";
  EXPECT_EQ(desk::render_brand_icon(100000).size, 1024);
}

std::uint32_t read32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  // The lowest byte comes first in the file, so the loop starts at the highest. Without the
  // unsigned cast, a byte above 0x7F could be sign-extended and spoil the upper bits.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

TEST(BrandIcon, AnIcoFileOfEverySize) {
  std::vector<desk::BrandIcon> icons;
  for (int size : {16, 24, 32, 48, 256}) icons.push_back(desk::render_brand_icon(size));
  std::string ico = make_icon::ico_file(icons);
  ASSERT_GE(ico.size(), 6u + 5 * 16);
  // The length 6 is given because the text holds zero bytes, at which a plain literal would end.
  EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\5\0", 6)) << "an icon of five pictures";
  for (std::size_t i = 0; i < icons.size(); ++i) {
    std::size_t entry = 6 + 16 * i;
    // The width is a single byte, so 256 is stored as 0.
    int width = static_cast<unsigned char>(ico[entry]);
    EXPECT_EQ(width == 0 ? 256 : width, icons[i].size);
    std::uint32_t length = read32(ico, entry + 8), offset = read32(ico, entry + 12);
    ASSERT_LE(offset + length, ico.size()) << "every picture inside the file";
    if (icons[i].size > 48) {
      EXPECT_EQ(ico.substr(offset, 8), "\x89PNG\r\n\x1a\n") << "the large one as PNG";
    } else {
      EXPECT_EQ(read32(ico, offset), 40u) << "a bitmap header";
      EXPECT_EQ(read32(ico, offset + 8), static_cast<std::uint32_t>(2 * icons[i].size))
          << "colours and mask";
      // The mask has one bit a pixel and rows padded to 32 bits: 24 pixels take 4 bytes, 48 take
      // 8. For size 16 the whole picture is 40 + 1024 + 64 = 1128 bytes.
      std::uint32_t mask_row = (icons[i].size + 31) / 32 * 4;
      EXPECT_EQ(length, 40 + icons[i].size * icons[i].size * 4 + mask_row * icons[i].size);
    }
  }
  EXPECT_THROW(make_icon::ico_file({desk::render_brand_icon(300)}), std::runtime_error);
}

}  // namespace
