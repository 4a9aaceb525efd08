#include "agent/usb/fat32_layout.hpp"

#include <algorithm>

#include "common/progress_text.hpp"

namespace usb {

std::uint32_t usual_cluster_bytes(std::uint64_t bytes) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  if (bytes <= 64 * kMiB) return 512;
  if (bytes <= 128 * kMiB) return 1024;
  if (bytes <= 256 * kMiB) return 2048;
  if (bytes <= 8 * kGiB) return 4096;
  if (bytes <= 16 * kGiB) return 8192;
  if (bytes <= 32 * kGiB) return 16384;
  return 32768;
}

Result<Fat32Layout> plan_fat32(std::uint64_t disk_bytes, std::uint32_t sector_size) {
  if (sector_size != 512 && sector_size != 4096)
    return fail("sectors of " + std::to_string(sector_size) + " bytes (only 512 and 4096 are)");
  Fat32Layout layout;
  layout.sector_size = sector_size;
  std::uint64_t disk_sectors = disk_bytes / sector_size;
  layout.disk_bytes = disk_sectors * sector_size;
  layout.partition_start = static_cast<std::uint32_t>(kPartitionStartBytes / sector_size);
  // The table's fields are 32 bits wide: beyond them the disk is left unused.
  std::uint64_t reachable = std::min<std::uint64_t>(disk_sectors, 0xFFFFFFFFull);
  auto too_small = [&] {
    return fail(Error("the disk holds " + format_byte_count(layout.disk_bytes) +
                          ", too little for a FAT32 volume",
                      ErrorKind::DiskTooSmall));
  };
  if (reachable <= layout.partition_start) return too_small();
  layout.partition_sectors = static_cast<std::uint32_t>(reachable - layout.partition_start);
  const std::uint64_t total = layout.partition_sectors;
  const std::uint32_t align = static_cast<std::uint32_t>(kMiB / sector_size);

  // The usual cluster size first, then smaller ones for a volume too small to count enough.
  std::uint32_t cluster = std::max(usual_cluster_bytes(total * sector_size), sector_size);
  for (; cluster >= sector_size; cluster /= 2) {
    std::uint32_t per_cluster = cluster / sector_size;
    if (total < kLeastReservedSectors) break;
    // The FATs sized for the most clusters there could be; what is left after them and the
    // reserved sectors (grown to put the clusters on a 1 MiB boundary) is the clusters'.
    std::uint64_t most = (total - kLeastReservedSectors) / per_cluster;
    std::uint64_t fat = ((most + 2) * 4 + sector_size - 1) / sector_size;
    std::uint64_t reserved = kLeastReservedSectors;
    std::uint64_t data_start = layout.partition_start + reserved + 2 * fat;
    reserved += (align - data_start % align) % align;
    if (reserved + 2 * fat >= total) continue;
    std::uint64_t clusters = (total - reserved - 2 * fat) / per_cluster;
    if (clusters < kFewestClusters) continue;
    if (clusters > kMostClusters) return fail("a volume of more clusters than FAT32 counts");
    layout.sectors_per_cluster = per_cluster;
    layout.reserved_sectors = static_cast<std::uint32_t>(reserved);
    layout.fat_sectors = static_cast<std::uint32_t>(fat);
    layout.cluster_count = static_cast<std::uint32_t>(clusters);
    return layout;
  }
  return too_small();
}

}  // namespace usb
