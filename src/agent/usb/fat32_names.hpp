#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

// How a name is written in a FAT32 directory: the 11 bytes of its short name, and for a name
// that short form cannot hold as it is, the long name in entries of 13 UTF-16 units before it.
namespace usb {

using DirectoryEntry = std::array<std::uint8_t, 32>;
using ShortName = std::array<char, 11>;  // "BOOTMGR    ", "INSTALL SWM"

inline constexpr std::uint8_t kAttributeDirectory = 0x10;
inline constexpr std::uint8_t kAttributeArchive = 0x20;
inline constexpr std::uint8_t kAttributeVolumeLabel = 0x08;
inline constexpr std::uint8_t kAttributeLongName = 0x0F;
// The case of a short name's base and extension, as Windows marks it in byte 12: "bootmgr"
// needs no long name.
inline constexpr std::uint8_t kLowerCaseBase = 0x08;
inline constexpr std::uint8_t kLowerCaseExtension = 0x10;
inline constexpr std::size_t kLongestName = 255;  // UTF-16 units

// Whether a file or folder may be called `name` on FAT32: valid UTF-8, 1 to 255 UTF-16 units,
// none of the characters FAT refuses (controls, " * / : < > ? \ |), not "." or "..", and not
// ending in a dot or a blank, which Windows drops.
Result<void> check_fat_name(std::string_view name);

// A name as FAT32 compares it: capitals and small letters alike (ASCII; other letters as
// they are).
std::string folded_name(std::string_view name);

// How `name` (checked) is written: its short name as it is, with the case marks, when it fits
// one exactly ("bootmgr", "EFI", "boot.wim"); else a short name made unique among `taken` (the
// short names already in its directory) and the long name.
struct WrittenName {
  ShortName short_name;
  std::uint8_t case_marks = 0;
  bool needs_long_name = false;
};
WrittenName written_name(std::string_view name, const std::set<ShortName>& taken);

// The checksum of a short name that each of its long-name entries carries.
std::uint8_t short_name_checksum(const ShortName& name);

// The long-name entries of `name` for the short name `checksum` belongs to, in the order they
// are written (the last part first).
std::vector<DirectoryEntry> long_name_entries(std::string_view name, std::uint8_t checksum);

// A DOS date and time (local): the date in the high 16 bits.
std::uint32_t dos_date_time(int year, int month, int day, int hour, int minute, int second);

// A short-name entry.
DirectoryEntry short_entry(const ShortName& name, std::uint8_t attributes, std::uint8_t case_marks,
                           std::uint32_t first_cluster, std::uint32_t size, std::uint32_t when);

}  // namespace usb
