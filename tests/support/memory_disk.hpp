#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace testing_support {

// A disk in memory for the USB writer, which can misbehave as real sticks do: return other
// bytes than were written somewhere (a fake stick that wraps around), silently drop the
// writes to a range, or fail a write once a number of bytes went in.
class MemoryDisk : public platform::BlockDevice {
 public:
  explicit MemoryDisk(std::uint64_t size, std::uint32_t sector_size = 512)
      : bytes_(size, '\x5A'), sector_size_(sector_size) {}

  std::uint64_t size() const override { return bytes_.size(); }
  std::uint32_t sector_size() const override { return sector_size_; }
  Result<void> set_layout(const platform::DiskLayout& layout) override;
  Result<void> write_at(std::uint64_t offset, const char* data, std::size_t size) override;
  Result<void> read_at(std::uint64_t offset, char* data, std::size_t size) override;
  Result<void> flush() override { return {}; }

  // What a read returns at `offset` from now on, whatever was written there.
  void lie_at(std::uint64_t offset, char byte) { lie_ = {offset, byte}; }
  // Writes to [from, to) are taken and forgotten.
  void drop_writes(std::uint64_t from, std::uint64_t to) { dropped_ = {from, to}; }
  // The write that would pass `bytes` written in all fails, with nothing of it written.
  void fail_after(std::uint64_t bytes) { fail_after_ = bytes; }

  const std::string& bytes() const { return bytes_; }
  std::optional<platform::DiskLayout> layout;

 private:
  std::string bytes_;
  std::uint32_t sector_size_;
  std::optional<std::pair<std::uint64_t, char>> lie_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> dropped_;
  std::optional<std::uint64_t> fail_after_;
  std::uint64_t written_ = 0;
};

}  // namespace testing_support
