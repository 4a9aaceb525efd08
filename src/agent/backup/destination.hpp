#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/platform.hpp"

// Where a backup may go: a volume the install leaves alone, with room for it.

// What the choice looks at.
struct BackupMachine {
  std::vector<platform::Volume> volumes;   // the candidates
  platform::Volume system;                 // the volume the system runs from
  platform::Volume kit;                    // the kit root's volume
  std::optional<std::string> erased_disk;  // the disk the install erases
};

// The room a backup of `bytes` needs: the bytes, and a margin (64 MiB, or 1 % when that is
// more) for the manifest, the file system's own bookkeeping and the drivers.
std::uint64_t needed_space(std::uint64_t bytes);

// The volume to back up to. With `named` (the volume of a folder the user named), that one,
// unless it is the system volume, the kit root's or on the erased disk, or has no room; a
// volume whose disk cannot be told is taken only then. Without, the candidate with the most
// free space among those on a known disk other than the erased one. Errors say why (of a named
// volume, "it is on ..."), and name every candidate with its free space and disk.
Result<platform::Volume> choose_backup_volume(const BackupMachine& machine,
                                              const std::optional<platform::Volume>& named,
                                              std::uint64_t needed);
