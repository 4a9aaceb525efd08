// The USB writer against a disk in memory that can misbehave as real sticks do: what it finds
// when it reads the disk back, and what it leaves when a write fails.

#include <gtest/gtest.h>

#include <functional>

#include "agent/usb/disk_writer.hpp"
#include "agent/usb/fat32_volume.hpp"
#include "support/memory_disk.hpp"
#include "support/patterned_bytes.hpp"

namespace {

using namespace usb;
using testing_support::MemoryDisk;

constexpr std::uint64_t kDisk = 64 * kMiB;

DiskPlan planned() {
  auto layout = plan_fat32(kDisk, 512);
  EXPECT_TRUE(layout);
  std::vector<VolumeFile> files = {
      {"EFI/BOOT/BOOTX64.EFI", whole(wim::memory_bytes("the UEFI loader"), 15)},
      {"Halvane/images/install.wim",
       whole(wim::memory_bytes(testing_support::patterned_bytes(20 * kMiB, 3)), 20 * kMiB)},
  };
  auto image = plan_disk(*layout, files, {"TARVIK", 0x1234, 0x5678, 0});
  EXPECT_TRUE(image) << image.error().render();
  return std::move(*image);
}

Result<WriteOutcome> write(MemoryDisk& disk, const DiskPlan& image) {
  ProgressLine writing(ProgressStep::WritingUsb, nullptr, ProgressLine::kRedrawInterval);
  ProgressLine verifying(ProgressStep::VerifyingUsb, nullptr, ProgressLine::kRedrawInterval);
  return write_disk(disk, image, writing, verifying);
}

bool holds_volume(const MemoryDisk& disk, const DiskPlan& image) {
  return disk.bytes().compare(image.boot_sector_offset + 82, 8, "FAT32   ") == 0;
}

TEST(UsbDiskWriter, AnHonestDiskHoldsTheVolume) {
  const DiskPlan image = planned();
  MemoryDisk disk(kDisk);
  auto written = write(disk, image);
  ASSERT_TRUE(written) << written.error().render();
  EXPECT_EQ(written->bytes, image.written_end);
  EXPECT_TRUE(holds_volume(disk, image));
  ASSERT_TRUE(disk.layout);
  EXPECT_EQ(disk.layout->type, 0x0C);
  EXPECT_EQ(disk.layout->signature, 0x5678u);
  EXPECT_EQ(disk.bytes().find_first_not_of('\0', kDisk - kMiB), std::string::npos)
      << "its last MiB cleared";
}

// What the read-back finds, and the error that names where.
TEST(UsbDiskWriter, TheReadBackFindsADiskThatMisbehaves) {
  const DiskPlan image = planned();
  const std::uint64_t in_the_image = image.written_end / 2;
  struct Case {
    const char* why;
    std::function<void(MemoryDisk&)> arrange;
    std::string error;
  } cases[] = {
      {"another byte read back inside the image (a fake stick)",
       [&](MemoryDisk& d) { d.lie_at(in_the_image, '\x01'); },
       "read the disk back: bytes " + std::to_string(in_the_image / kWriteChunk * kWriteChunk) +
           " to "},
      {"writes to a stretch silently dropped",
       [&](MemoryDisk& d) { d.drop_writes(in_the_image, in_the_image + 4096); },
       "read the disk back: bytes " + std::to_string(in_the_image / kWriteChunk * kWriteChunk) +
           " to "},
      {"the cleared end returns old bytes", [&](MemoryDisk& d) { d.lie_at(kDisk - 100, '\x5A'); },
       "read the disk back: byte " + std::to_string(kDisk - 100) + " is not cleared"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    MemoryDisk disk(kDisk);
    c.arrange(disk);
    auto written = write(disk, image);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().render().starts_with(c.error)) << written.error().render();
  }
}

// A write that fails midway: the error says so, and no system takes what is there for a volume
// (its boot sector is the last thing written).
TEST(UsbDiskWriter, AWriteThatFailsMidwayLeavesNoVolume) {
  const DiskPlan image = planned();
  for (std::uint64_t after : {std::uint64_t{0}, 10 * kMiB, image.written_end - kMiB}) {
    SCOPED_TRACE(after);
    MemoryDisk disk(kDisk);
    disk.fail_after(after);
    auto written = write(disk, image);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().render().ends_with("the memory disk failed a write"))
        << written.error().render();
    EXPECT_FALSE(holds_volume(disk, image));
  }
}

}  // namespace
