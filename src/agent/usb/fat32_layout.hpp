#pragma once

#include <cstdint>

#include "common/error.hpp"

// Where everything of a USB disk's one FAT32 volume lies: the partition from 1 MiB to the end
// of the disk (as far as a partition table of the MBR kind reaches), the reserved sectors, the
// two FATs, and the clusters, which start on a 1 MiB boundary so that the stick's erase blocks
// see whole writes.
namespace usb {

inline constexpr std::uint64_t kMiB = 1 << 20;
inline constexpr std::uint64_t kPartitionStartBytes = kMiB;
// What a write clears at a disk's start, whatever it holds after: an old layout there (a GPT and
// its first volumes' headers) goes.
inline constexpr std::uint64_t kClearedAtStart = 8 * kMiB;
// A FAT32 volume counts at least this many clusters (fewer is FAT16 to every reader), and at
// most this many (cluster numbers are 28 bits wide, the top ones reserved).
inline constexpr std::uint32_t kFewestClusters = 65525;
inline constexpr std::uint32_t kMostClusters = 0x0FFFFFF5 - 2;
inline constexpr std::uint32_t kLeastReservedSectors = 32;
// The largest file FAT32 holds.
inline constexpr std::uint64_t kLargestFat32File = 0xFFFFFFFFull;

struct Fat32Layout {
  std::uint32_t sector_size = 512;
  std::uint64_t disk_bytes = 0;       // the whole disk's, in whole sectors
  std::uint32_t partition_start = 0;  // sectors
  std::uint32_t partition_sectors = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t reserved_sectors = 0;
  std::uint32_t fat_sectors = 0;  // of each of the two
  std::uint32_t cluster_count = 0;

  std::uint64_t cluster_bytes() const { return std::uint64_t{sectors_per_cluster} * sector_size; }
  std::uint64_t partition_offset() const { return std::uint64_t{partition_start} * sector_size; }
  std::uint64_t partition_end() const {
    return partition_offset() + std::uint64_t{partition_sectors} * sector_size;
  }
  // Where FAT `which` (0 or 1) starts on the disk, in bytes.
  std::uint64_t fat_offset(unsigned which) const {
    return partition_offset() +
           (std::uint64_t{reserved_sectors} + std::uint64_t{which} * fat_sectors) * sector_size;
  }
  std::uint64_t fat_bytes() const { return std::uint64_t{fat_sectors} * sector_size; }
  // Where cluster 2, the first, starts on the disk.
  std::uint64_t data_offset() const { return fat_offset(2); }
  std::uint64_t cluster_offset(std::uint32_t cluster) const {
    return data_offset() + std::uint64_t{cluster - 2} * cluster_bytes();
  }
};

// The clusters Windows' own formatter would choose for a volume of `bytes`: 4 KiB up to 8 GiB,
// twice as many bytes for each doubling up to 32 KiB above 32 GiB, and less below 256 MiB.
std::uint32_t usual_cluster_bytes(std::uint64_t bytes);

// The layout for a disk of `disk_bytes` in sectors of `sector_size` bytes (512 or 4096).
// Fails for a disk too small for a FAT32 volume.
Result<Fat32Layout> plan_fat32(std::uint64_t disk_bytes, std::uint32_t sector_size);

}  // namespace usb
