#pragma once

#include <chrono>
#include <cstdint>

#include "agent/progress_line.hpp"
#include "agent/usb/fat32_volume.hpp"
#include "common/error.hpp"
#include "platform/platform.hpp"

// Puts a planned disk image on a disk, then reads it all back.
namespace usb {

// The disk is written in runs of this size, each hashed as it is made.
inline constexpr std::size_t kWriteChunk = 4 << 20;

struct WriteOutcome {
  std::uint64_t bytes = 0;
  std::chrono::milliseconds writing{0}, verifying{0};
};

// Clears the disk's first 8 MiB and last 1 MiB (an old table there, a backup GPT at the end),
// gives it the layout's partition, writes `image` from its first byte on in large sequential
// runs (made and hashed on a thread of their own while the last run is written; the volume's
// boot sector last), flushes, and reads back everything written, comparing each run with what
// was meant by its hash. Errors say which step failed and where on the disk.
Result<WriteOutcome> write_disk(platform::BlockDevice& disk, const DiskPlan& image,
                                ProgressLine& writing, ProgressLine& verifying);

}  // namespace usb
