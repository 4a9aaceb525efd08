/*
 * Keeps a disk in memory and plays out faults on request: failed writes, silently lost writes and
 * a misread byte. Reads and writes outside the buffer fail before touching it.
 */
#include "memory_disk.hpp"

#include <algorithm>
#include <cstring>

namespace testing_support {

Result<void> MemoryDisk::set_layout(const platform::DiskLayout& given) {
  layout = given;
  return {};
}

Result<void> MemoryDisk::write_at(std::uint64_t offset, const char* data, std::size_t size) {
  // Subtracting after the first check avoids the overflow that offset + size could have.
  if (offset > bytes_.size() || size > bytes_.size() - offset)
    return fail("write past the end of the memory disk");
  if (fail_after_ && written_ + size > *fail_after_) return fail("the memory disk failed a write");
  written_ += size;
  for (std::size_t i = 0; i < size; ++i) {
    std::uint64_t at = offset + i;
    // Bytes in the half-open dropped range are lost, yet the write reports success.
    if (dropped_ && at >= dropped_->first && at < dropped_->second) continue;
    bytes_[at] = data[i];
  }
  return {};
}

Result<void> MemoryDisk::read_at(std::uint64_t offset, char* data, std::size_t size) {
  if (offset > bytes_.size() || size > bytes_.size() - offset)
    return fail("read past the end of the memory disk");
  std::memcpy(data, bytes_.data() + offset, size);
  // Only the caller's copy is altered.
  if (lie_ && lie_->first >= offset && lie_->first < offset + size)
    data[lie_->first - offset] = lie_->second;
  return {};
}

}  // namespace testing_support
