#include "agent/usb/mbr.hpp"

#include "agent/usb/boot_code.hpp"
#include "common/little_endian.hpp"

namespace usb {

std::uint32_t chs_address(std::uint32_t lba) {
  constexpr std::uint32_t kHeads = 255, kSectors = 63;
  std::uint32_t cylinder = lba / (kHeads * kSectors);
  if (cylinder > 1023) return 0xFFFFFE;  // C 1023, H 254, S 63: "use the sector numbers"
  std::uint32_t head = (lba / kSectors) % kHeads;
  std::uint32_t sector = lba % kSectors + 1;
  // Byte 0 the head; byte 1 the sector and the cylinder's two high bits; byte 2 its low eight.
  return head | ((sector | ((cylinder >> 8) << 6)) << 8) | ((cylinder & 0xFF) << 16);
}

std::string mbr_sector(const platform::DiskLayout& partition, std::uint32_t sector_size) {
  std::string sector(sector_size, '\0');
  for (std::size_t i = 0; i < kMbrCode.size(); ++i) sector[i] = static_cast<char>(kMbrCode[i]);
  put_le(sector, 440, partition.signature, 4);
  constexpr std::size_t kEntry = 446;
  sector[kEntry] = static_cast<char>(0x80);
  put_le(sector, kEntry + 1, chs_address(partition.first_sector), 3);
  sector[kEntry + 4] = static_cast<char>(partition.type);
  put_le(sector, kEntry + 5, chs_address(partition.first_sector + partition.sectors - 1), 3);
  put_le(sector, kEntry + 8, partition.first_sector, 4);
  put_le(sector, kEntry + 12, partition.sectors, 4);
  sector[510] = '\x55';
  sector[511] = '\xAA';
  return sector;
}

}  // namespace usb
