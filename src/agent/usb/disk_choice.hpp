#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

// Which disks a USB write may erase: only removable ones on a USB, SD or MMC bus, never one
// that holds what this computer runs on or what the write needs.
namespace usb {

// A disk that must not be erased, by name (platform::DiskInfo::name), and why.
struct KeptDisk {
  std::string name;
  std::string why;  // "the running system is on it"
};

struct DiskVerdict {
  platform::DiskInfo disk;
  std::optional<std::string> refused;  // why it is not offered; none when it is
};

// Each disk with whether it is offered, in the order given.
std::vector<DiskVerdict> judge_disks(const std::vector<platform::DiskInfo>& disks,
                                     const std::vector<KeptDisk>& kept);

// "SanDisk Ultra 29.8 GB": vendor and model (as far as they say anything), else the id, and the
// size as Windows shows it.
std::string disk_label(const platform::DiskInfo& disk);

}  // namespace usb
