#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire/command_payloads.hpp"

// What the built-in editions are, for the agent (which checks an image against the edition
// asked for) and the client alike: the EDITIONIDs an image of it may carry, its architecture
// (as image metadata numbers them: 0 x86, 9 x64, 12 arm64) and its Windows release.

enum class WindowsRelease { Windows11, Windows10, Windows81, Windows7 };

// What the rules for this computer judge a system by.
struct SystemKind {
  WindowsRelease release;
  std::uint32_t arch;
  bool operator==(const SystemKind&) const = default;
};

struct KnownEdition {
  std::string_view sku;
  std::string_view label;                       // "Windows 11 Pro"
  std::array<std::string_view, 3> edition_ids;  // the accepted ones first; blanks unused
  std::uint32_t arch;
  WindowsRelease release;
  SystemKind kind() const { return {release, arch}; }
};

inline constexpr std::uint32_t kArchX86 = 0;
inline constexpr std::uint32_t kArchX64 = 9;
inline constexpr std::uint32_t kArchArm64 = 12;

using wire::is_edition_id;

// The built-in SKU's identity; none for another.
const KnownEdition* known_edition(std::string_view sku);

// Whether an image of version MAJOR.MINOR.BUILD is of `release` (Windows 11: 10.0 from build
// 22000; Windows 10: 10.0 below it; 8.1: 6.3; 7: 6.1).
bool is_release(WindowsRelease release, std::uint32_t major, std::uint32_t minor,
                std::uint32_t build);

// The release an image of version MAJOR.MINOR.BUILD is (is_release); none for another.
std::optional<WindowsRelease> release_of(std::uint32_t major, std::uint32_t minor,
                                         std::uint32_t build);
