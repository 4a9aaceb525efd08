#include "agent/editions.hpp"

#include <algorithm>

namespace {

using enum WindowsRelease;

// Home is Core, or its single-language and country-specific forms (CoreN is another edition).
constexpr std::array<std::string_view, 3> kHome{"Core", "CoreSingleLanguage",
                                                "CoreCountrySpecific"};
// The two slots not filled are empty views, so an empty EDITIONID would equal them; is_edition_id
// refuses empty text.
constexpr std::array<std::string_view, 3> kPro{"Professional"};
constexpr std::array<std::string_view, 3> kEducation{"Education"};
constexpr std::array<std::string_view, 3> kEnterprise{"Enterprise"};
constexpr std::array<std::string_view, 3> kLtsc{"EnterpriseS"};
constexpr std::array<std::string_view, 3> kUltimate{"Ultimate"};

// The sku is the key. Labels repeat: "Windows 10 Pro" stands for both an x64 and an x86 row.
constexpr KnownEdition kKnownEditions[] = {
    {"win11-pro-x64", "Windows 11 Pro", kPro, kArchX64, Windows11},
    {"win11-home-x64", "Windows 11 Home", kHome, kArchX64, Windows11},
    {"win11-edu-x64", "Windows 11 Education", kEducation, kArchX64, Windows11},
    {"win11-ent-x64", "Windows 11 Enterprise", kEnterprise, kArchX64, Windows11},
    {"win10-pro-x64", "Windows 10 Pro", kPro, kArchX64, Windows10},
    {"win10-home-x64", "Windows 10 Home", kHome, kArchX64, Windows10},
    {"win10-edu-x64", "Windows 10 Education", kEducation, kArchX64, Windows10},
    {"win10-ent-x64", "Windows 10 Enterprise", kEnterprise, kArchX64, Windows10},
    {"win10-ltsc-x64", "Windows 10 Enterprise LTSC", kLtsc, kArchX64, Windows10},
    {"win10-pro-x86", "Windows 10 Pro", kPro, kArchX86, Windows10},
    {"win10-home-x86", "Windows 10 Home", kHome, kArchX86, Windows10},
    {"win81-pro-x64", "Windows 8.1 Pro", kPro, kArchX64, Windows81},
    {"win81-pro-x86", "Windows 8.1 Pro", kPro, kArchX86, Windows81},
    {"win7-ult-x64", "Windows 7 Ultimate", kUltimate, kArchX64, Windows7},
    {"win7-pro-x64", "Windows 7 Professional", kPro, kArchX64, Windows7},
    {"win7-ult-x86", "Windows 7 Ultimate", kUltimate, kArchX86, Windows7},
    {"win7-pro-x86", "Windows 7 Professional", kPro, kArchX86, Windows7},
};

}  // namespace

const KnownEdition* known_edition(std::string_view sku) {
  for (const KnownEdition& edition : kKnownEditions) {
    // The pointer leads into the constant table, so it stays valid for the whole run and is not
    // the caller's to free.
    if (edition.sku == sku) return &edition;
  }
  return nullptr;
}

bool is_release(WindowsRelease release, std::uint32_t major, std::uint32_t minor,
                std::uint32_t build) {
  switch (release) {
    case Windows11:
      // Windows 11 still calls itself 10.0, so only the build separates the two: 10.0.22000 is
      // Windows 11, 10.0.19045 is Windows 10.
      return major == 10 && minor == 0 && build >= 22000;
    case Windows10:
      return major == 10 && minor == 0 && build < 22000;
    case Windows81:
      return major == 6 && minor == 3;
    case Windows7:
      return major == 6 && minor == 1;
  }
  return false;
}

std::optional<WindowsRelease> release_of(std::uint32_t major, std::uint32_t minor,
                                         std::uint32_t build) {
  for (WindowsRelease release : {Windows11, Windows10, Windows81, Windows7}) {
    if (is_release(release, major, minor, build)) return release;
  }
  return std::nullopt;
}
