#pragma once

#include <array>
#include <cstdint>

// The code a BIOS runs from a USB disk this program writes (boot/*.asm): the master boot
// record's, which starts the active partition's boot record, and that boot record, whose code
// says the disk starts through UEFI only (its bytes 3 to 89 are the volume's parameters, filled
// in by the writer).
namespace usb {

extern const std::array<std::uint8_t, 423> kMbrCode;
extern const std::array<std::uint8_t, 512> kVolumeBootSector;

}  // namespace usb
