// Which disks a USB write may erase, and how they are named.

#include <gtest/gtest.h>

#include "agent/usb/disk_choice.hpp"

namespace {

using platform::DiskBus;
using platform::DiskInfo;

// The default size of 32 GiB matters to the cases: a size of 0 is judged as a reader with no
// medium, so a disk meant to be offered needs a size above zero.
DiskInfo disk(const char* name, DiskBus bus, bool removable, std::uint64_t size = 32ull << 30) {
  DiskInfo info;
  info.id = std::string("/dev/") + name;
  info.name = name;
  info.bus = bus;
  info.removable = removable;
  info.size = size;
  return info;
}

TEST(DiskChoice, OnlyRemovableDisksNothingRunsFrom) {
  // Pairs a disk's name with the reason to keep it; that reason comes back unchanged as the
  // refusal, even for a removable USB disk.
  const std::vector<usb::KeptDisk> kept = {{"sda", "the running system is on it"},
                                           {"sdc", "this program is on it"}};
  DiskInfo read_only = disk("sdf", DiskBus::Usb, true);
  read_only.read_only = true;
  struct Case {
    const char* why;
    DiskInfo disk;
    // The bus decides first. USB passes even when the disk calls itself fixed, MMC passes only
    // when removable, and ATA is refused although removable. The refusal names the bus and adds
    // "removable" where the disk claims it.
    const char* refused;  // none: offered
  } cases[] = {
      {"a USB stick", disk("sdb", DiskBus::Usb, true), nullptr},
      {"a USB disk that calls itself fixed", disk("sdd", DiskBus::Usb, false), nullptr},
      {"an SD card", disk("mmcblk1", DiskBus::Sd, true), nullptr},
      {"an MMC card in a reader", disk("mmcblk2", DiskBus::Mmc, true), nullptr},
      {"a soldered eMMC", disk("mmcblk0", DiskBus::Mmc, false),
       "not a removable disk on USB, SD or MMC (mmc)"},
      {"a SATA disk in a hot-swap bay", disk("sde", DiskBus::Ata, true),
       "not a removable disk on USB, SD or MMC (ata, removable)"},
      {"an NVMe disk", disk("nvme0n1", DiskBus::Nvme, false),
       "not a removable disk on USB, SD or MMC (nvme)"},
      {"a virtual disk", disk("vda", DiskBus::Virtual, false),
       "not a removable disk on USB, SD or MMC (virtual)"},
      {"a disk of unknown bus", disk("sdz", DiskBus::Unknown, true),
       "not a removable disk on USB, SD or MMC (unknown, removable)"},
      {"the system's disk, on USB", disk("sda", DiskBus::Usb, true), "the running system is on it"},
      {"the program's disk, on USB", disk("sdc", DiskBus::Usb, true), "this program is on it"},
      {"a card reader without a card", disk("sdg", DiskBus::Usb, true, 0), "no medium in it"},
      {"a stick with its switch on", read_only, "write-protected"},
  };
  std::vector<DiskInfo> disks;
  for (const auto& c : cases) disks.push_back(c.disk);
  auto verdicts = usb::judge_disks(disks, kept);
  // Stops the test here on a mismatch, as the loop below indexes both lists with the same i.
  ASSERT_EQ(verdicts.size(), disks.size());
  for (std::size_t i = 0; i < disks.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(verdicts[i].disk.name, c.disk.name) << c.why << ": in the order given";
    if (c.refused == nullptr) {
      // The message after the check is evaluated only when it fails, which is when refused holds a
      // value to dereference.
      EXPECT_FALSE(verdicts[i].refused) << c.why << ": " << *verdicts[i].refused;
    } else {
      ASSERT_TRUE(verdicts[i].refused) << c.why;
      EXPECT_EQ(*verdicts[i].refused, c.refused) << c.why;
    }
  }
}

TEST(DiskChoice, LabelsAsWindowsShowsThem) {
  auto named = [](const char* vendor, const char* model, std::uint64_t size) {
    DiskInfo info = disk("sdb", DiskBus::Usb, true, size);
    info.vendor = vendor;
    info.model = model;
    return usb::disk_label(info);
  };
  EXPECT_EQ(named("SanDisk", "Ultra", 32'015'679'488ull), "SanDisk Ultra 32.0 GB");
  EXPECT_EQ(named("SanDisk", "SanDisk Ultra", 32'015'679'488ull), "SanDisk Ultra 32.0 GB")
      << "a vendor the model names already";
  // With vendor and model both empty, the id that disk() built from the name takes their place.
  EXPECT_EQ(named("", "", 500'000'000ull), "/dev/sdb 500 MB") << "nothing said: its id";
  EXPECT_EQ(named("WD", "Elements", 2'000'398'934'016ull), "WD Elements 2.0 TB");
  // 2^30 bytes are 1,073,741,824, or 1.07 GB in powers of ten, which rounds to 1.1; in binary
  // units it would read 1.0.
  EXPECT_EQ(named("Kingston", "", 1ull << 30), "Kingston 1.1 GB")
      << "GB as the maker counts them, 10^9";
}

}  // namespace
