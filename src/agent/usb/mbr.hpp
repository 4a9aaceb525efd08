#pragma once

#include <cstdint>
#include <string>

// The first sector of a USB disk: the boot code, the disk's signature, and a partition table of
// one entry.
namespace usb {

inline constexpr std::uint8_t kFat32Lba = 0x0C;  // FAT32, reached by sector numbers

struct MbrPartition {
  std::uint32_t first_sector = 0;
  std::uint32_t sectors = 0;
  std::uint8_t type = kFat32Lba;
  bool active = true;  // the one the BIOS boot code starts
};

// `sector_size` bytes: boot code, signature at 440, the entry at 446, 55 AA at 510.
std::string mbr_sector(const MbrPartition& partition, std::uint32_t disk_signature,
                       std::uint32_t sector_size);

// The cylinder, head and sector of `lba` in the 3-byte form of a partition entry, for a
// geometry of 255 heads of 63 sectors; beyond 1024 cylinders the largest such address.
std::uint32_t chs_address(std::uint32_t lba);

}  // namespace usb
