#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.hpp"

// The first sector of a USB disk: the boot code, the disk's signature, and a partition table of
// one entry.
namespace usb {

inline constexpr std::uint8_t kFat32Lba = 0x0C;  // FAT32, reached by sector numbers

// `sector_size` bytes: boot code, the layout's signature at 440, its partition at 446 (active:
// the one the BIOS boot code starts), 55 AA at 510.
std::string mbr_sector(const platform::DiskLayout& layout, std::uint32_t sector_size);

// The cylinder, head and sector of `lba` in the 3-byte form of a partition entry, for a
// geometry of 255 heads of 63 sectors; beyond 1024 cylinders the largest such address.
std::uint32_t chs_address(std::uint32_t lba);

}  // namespace usb
