/*
 * Holds the client's colours as compile-time constants, one byte to a channel, given in the order
 * red, green, blue, alpha.
 */
#pragma once

#include <cstdint>

// The client's fixed colours.
namespace desk {

struct Colour {
  // Alpha comes last and defaults to 255, so a colour written with three bytes is opaque.
  std::uint8_t r, g, b, a = 255;
  bool operator==(const Colour&) const = default;
};

namespace palette {
inline constexpr Colour kBackground{0xF4, 0xF5, 0xF7};
inline constexpr Colour kPanel{0xFF, 0xFF, 0xFF};
// kPanel, kSurface and kWhite have equal values under separate names; changing one leaves the
// other two as they are.
inline constexpr Colour kSurface{0xFF, 0xFF, 0xFF};
inline constexpr Colour kText{0x17, 0x1A, 0x23};
inline constexpr Colour kMuted{0x78, 0x7E, 0x8C};
inline constexpr Colour kBorder{0xE4, 0xE6, 0xEB};
inline constexpr Colour kAccent{0x0B, 0x6B, 0xFF};
inline constexpr Colour kAccentSoft{0xE8, 0xF1, 0xFF};
inline constexpr Colour kGreen{0x12, 0xAA, 0x60};
inline constexpr Colour kGreenSoft{0xE4, 0xF7, 0xEC};
inline constexpr Colour kRed{0xE0, 0x48, 0x48};
inline constexpr Colour kRedSoft{0xFF, 0xEC, 0xEC};
inline constexpr Colour kAmber{0xB4, 0x6A, 0x00};
inline constexpr Colour kAmberSoft{0xFF, 0xF4, 0xDE};
// Used once each.
inline constexpr Colour kPendingMark{0xD2, 0xD6, 0xDE};
inline constexpr Colour kIdlePill{0xEE, 0xF0, 0xF7};
inline constexpr Colour kTabBar{0xF2, 0xF3, 0xF5};
inline constexpr Colour kBadge{0xF2, 0xF4, 0xF5};
inline constexpr Colour kDownloadOnly{0xF6, 0xF7, 0xF9};
inline constexpr Colour kActionDisabled{0xB0, 0xC4, 0xE8};
inline constexpr Colour kWhite{0xFF, 0xFF, 0xFF};
}  // namespace palette

}  // namespace desk
