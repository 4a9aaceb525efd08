#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/usb/fat32_volume.hpp"
#include "common/error.hpp"

// What of the staged PE bundle goes on a USB disk: its boot media at the volume's root (the
// boot managers, EFI\, boot\, sources\), its scripts beneath the kit folder, as WinPE finds
// them on a computer's own disk.
namespace usb {

struct BundleMedia {
  std::vector<VolumeFile> files;
  // The usual boot media files the bundle lacks (the disk may still start without them).
  std::vector<std::string> absent;
  // The bundle's boot sector tool (boot\bootsect.exe), for BIOS computers.
  std::optional<std::filesystem::path> boot_sector_tool;
};

// A bundle holds at most this many files, this deep.
inline constexpr std::size_t kMostBundleFiles = 10000;
inline constexpr std::size_t kDeepestBundle = 16;

// The media of the bundle staged in `pe_dir`. Fails, naming them, when it lacks the UEFI
// loader (EFI\BOOT\BOOTX64.EFI) or sources\boot.wim; and for a link in it (never followed).
Result<BundleMedia> bundle_media(const std::filesystem::path& pe_dir);

}  // namespace usb
