#include "agent/usb/disk_choice.hpp"

#include <algorithm>
#include <cstdio>

namespace usb {

std::vector<DiskVerdict> judge_disks(const std::vector<platform::DiskInfo>& disks,
                                     const std::vector<KeptDisk>& kept) {
  std::vector<DiskVerdict> verdicts;
  for (const platform::DiskInfo& disk : disks) {
    DiskVerdict verdict{disk, std::nullopt};
    bool removable_bus =
        disk.bus == platform::DiskBus::Usb ||
        ((disk.bus == platform::DiskBus::Sd || disk.bus == platform::DiskBus::Mmc) &&
         disk.removable);
    auto keep = std::find_if(kept.begin(), kept.end(),
                             [&](const KeptDisk& k) { return k.name == disk.name; });
    if (keep != kept.end()) {
      verdict.refused = keep->why;
    } else if (!removable_bus) {
      verdict.refused = std::string("not a removable disk on USB, SD or MMC (") +
                        platform::bus_name(disk.bus) + (disk.removable ? ", removable" : "") + ")";
    } else if (disk.size == 0) {
      verdict.refused = "no medium in it";
    } else if (disk.read_only) {
      verdict.refused = "write-protected";
    }
    verdicts.push_back(std::move(verdict));
  }
  return verdicts;
}

std::string disk_label(const platform::DiskInfo& disk) {
  // The vendor once, when the model does not name it already.
  std::string label = disk.model.find(disk.vendor) != std::string::npos
                          ? disk.model
                          : disk.vendor + (disk.model.empty() ? "" : " " + disk.model);
  if (label.empty()) label = disk.id;
  // In the units the disk's maker states its size in: powers of 1000 (a "32 GB" stick).
  char size[32];
  double bytes = static_cast<double>(disk.size);
  constexpr double kGB = 1e9;
  if (bytes >= 1000 * kGB) {
    std::snprintf(size, sizeof size, "%.1f TB", bytes / (1000 * kGB));
  } else if (bytes >= kGB) {
    std::snprintf(size, sizeof size, "%.1f GB", bytes / kGB);
  } else {
    std::snprintf(size, sizeof size, "%.0f MB", bytes / 1e6);
  }
  return label + " " + size;
}

}  // namespace usb
