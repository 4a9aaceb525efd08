/*
 * Picks the volume a backup is written to and works out the room it needs. A volume named by the
 * caller is accepted or refused on its own, with no fallback to another. Without one, the volume
 * with the most free space wins among those why_not lets through. `needed` is compared as given,
 * so a margin counts only if needed_space has already added it.
 */
#include "agent/backup/destination.hpp"

#include <algorithm>

#include "common/progress_text.hpp"

namespace {

using platform::Volume;

bool same(const Volume& a, const Volume& b) { return a.root == b.root; }

// Why the install would not leave `volume` alone; nullopt when it would.
std::optional<std::string> why_not(const BackupMachine& machine, const Volume& volume) {
  if (same(volume, machine.system)) return "it is on the system volume " + volume.name;
  if (same(volume, machine.kit)) return "it is on the kit root's volume " + volume.name;
  // Both disks must be known for this to match; the automatic choice drops volumes with no known
  // disk before asking.
  if (volume.disk && machine.erased_disk && *volume.disk == *machine.erased_disk)
    return "it is on disk " + *volume.disk + " (" + volume.name + "), which the install erases";
  return std::nullopt;
}

std::string described(const Volume& volume) {
  return volume.name + " " + format_byte_count(volume.free) + " (disk " +
         volume.disk.value_or("unknown") + ")";
}

}  // namespace

std::uint64_t needed_space(std::uint64_t bytes) {
  // One percent, but at least 64 MiB: 1 GiB of files gets 64 MiB, 10 GiB gets about 102 MiB.
  std::uint64_t margin = std::max<std::uint64_t>(64ull << 20, bytes / 100);
  // Compared before adding, because a wrapped sum would be tiny and nearly any volume would seem
  // roomy enough.
  return bytes > UINT64_MAX - margin ? UINT64_MAX : bytes + margin;
}

Result<Volume> choose_backup_volume(const BackupMachine& machine,
                                    const std::optional<Volume>& named, std::uint64_t needed) {
  if (named) {
    if (auto refused = why_not(machine, *named))
      return fail(Error(*refused, ErrorKind::NoBackupDestination));
    if (named->free < needed) {
      return fail(Error("its volume " + named->name + " has room for " +
                        format_byte_count(named->free) + ", the backup needs " +
                        format_byte_count(needed))
                      .short_of({named->name, needed - named->free}));
    }
    return *named;
  }
  const Volume* best = nullptr;
  for (const Volume& volume : machine.volumes) {
    if (!volume.disk || why_not(machine, volume) || volume.free < needed) continue;
    // On a tie the earlier volume stays.
    if (best == nullptr || volume.free > best->free) best = &volume;
  }
  if (best != nullptr) return *best;
  // A volume that could take it but has too little room is not "no volume": it says how much
  // more it needs.
  const Volume* roomiest = nullptr;
  // Whatever passes here has less than `needed` free, or it would have been returned above, so the
  // subtraction below cannot wrap: 50 GiB needed and 30 free reports 20 short.
  for (const Volume& volume : machine.volumes) {
    if (!volume.disk || why_not(machine, volume)) continue;
    if (roomiest == nullptr || volume.free > roomiest->free) roomiest = &volume;
  }
  if (roomiest != nullptr) {
    return fail(Error("no volume outside disk " + machine.erased_disk.value_or("0") +
                          " has room for " + format_byte_count(needed) +
                          " of backup: " + described(*roomiest) + " has the most",
                      ErrorKind::DiskFull)
                    .short_of({roomiest->name, needed - roomiest->free}));
  }
  // No volume is eligible at this point, so freeing space would not help; the message lists them
  // all, refused ones included.
  std::string seen;
  for (const Volume& volume : machine.volumes)
    seen += (seen.empty() ? "" : ", ") + described(volume);
  return fail(Error("no volume outside disk " + machine.erased_disk.value_or("0") +
                        " has room for " + format_byte_count(needed) +
                        " of backup; free space: " + (seen.empty() ? "none found" : seen),
                    ErrorKind::NoBackupDestination));
}
