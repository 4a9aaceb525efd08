/*
 * Judges which disks may be written and makes the label a person knows them by. Each disk listed
 * gets a verdict, in the same order, and one that is turned down carries its reason; an empty
 * `refused` means it can be chosen.
 */
#include "agent/usb/disk_choice.hpp"

#include <algorithm>
#include <cstdio>

#include "common/progress_text.hpp"

namespace usb {

std::vector<DiskVerdict> judge_disks(const std::vector<platform::DiskInfo>& disks,
                                     const std::vector<KeptDisk>& kept) {
  std::vector<DiskVerdict> verdicts;
  for (const platform::DiskInfo& disk : disks) {
    DiskVerdict verdict{disk, std::nullopt};
    // USB disks count even when not flagged removable, as external hard disks often are not. SD
    // and MMC need the flag, since built-in eMMC storage sits on the same kind of bus.
    bool removable_bus =
        disk.bus == platform::DiskBus::Usb ||
        ((disk.bus == platform::DiskBus::Sd || disk.bus == platform::DiskBus::Mmc) &&
         disk.removable);
    auto keep = std::find_if(kept.begin(), kept.end(),
                             [&](const KeptDisk& k) { return k.name == disk.name; });
    // The first reason found wins, so a kept disk gives its own reason whatever its bus.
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
  // An empty vendor is found in any model, so the label is empty only when both are.
  if (label.empty()) label = disk.id;
  // As the disk's maker states its size (a "32 GB" stick).
  return label + " " + format_maker_size(disk.size);
}

}  // namespace usb
