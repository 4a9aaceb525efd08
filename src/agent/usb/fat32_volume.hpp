#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/usb/content.hpp"
#include "agent/usb/fat32_layout.hpp"
#include "common/error.hpp"

// A whole USB disk as it is to be written: the partition table, one FAT32 volume and its files,
// each in clusters of its own one after the other, as pieces from the disk's first byte on.
namespace usb {

// A file for the volume: its path there ("EFI/BOOT/BOOTX64.EFI", folders made as needed) and
// where its bytes come from.
struct VolumeFile {
  std::string path;
  std::vector<Piece> content;
};

// What the volume is called and stamped with.
struct VolumeIdentity {
  std::string label = "TARVIK";  // up to 11 capitals, digits and blanks
  std::uint32_t volume_id = 0;
  std::uint32_t disk_signature = 0;
  std::uint32_t when = 0;  // dos_date_time, for every entry
};

struct DiskPlan {
  Fat32Layout layout;
  // The disk's one partition, as its table and the system are given it.
  platform::DiskLayout partition;
  // The disk from byte 0 to `written_end`, in order: the last piece ends where the last used
  // cluster does (at least where the first 8 MiB do, so that no old layout survives there).
  std::vector<Piece> pieces;
  std::uint64_t written_end = 0;
  // The volume's boot sector, on the disk: written last, so that no system takes the volume for
  // a file system before it is whole.
  std::uint64_t boot_sector_offset = 0;
  std::uint64_t files = 0, file_bytes = 0, folders = 0;
  std::uint64_t used_clusters = 0;
};

// Lays the files out on a disk of `layout`. Fails, saying the room needed, when they do not
// fit; and for names FAT32 cannot hold, two names a folder cannot tell apart, a file over
// 4 GiB - 1 byte, a folder of more entries than FAT32 allows, paths nested deeper than
// kDeepestPath.
inline constexpr std::size_t kDeepestPath = 32;
Result<DiskPlan> plan_disk(const Fat32Layout& layout, const std::vector<VolumeFile>& files,
                           const VolumeIdentity& identity);

}  // namespace usb
