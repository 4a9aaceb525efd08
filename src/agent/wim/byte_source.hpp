#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/platform.hpp"

namespace wim {

// Somewhere bytes can be read at chosen offsets: a file, an image inside an ISO, a server that
// answers ranges.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly `length` bytes at `offset`: fails when fewer are there.
  virtual Result<std::string> read(std::uint64_t offset, std::size_t length) = 0;
  // The same into a buffer of the caller's, for what streams gigabytes; by default through
  // read().
  virtual Result<void> read_into(std::uint64_t offset, std::span<char> into);
};

// Bytes in memory (a test, a fuzz target).
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Result<std::string> read(std::uint64_t offset, std::size_t length) override;

 private:
  std::string_view bytes_;
};

// A regular file, never read through a link.
class FileSource : public ByteSource {
 public:
  static Result<FileSource> open(const std::filesystem::path& path);
  std::uint64_t size() const override { return size_; }
  Result<std::string> read(std::uint64_t offset, std::size_t length) override;
  Result<void> read_into(std::uint64_t offset, std::span<char> into) override;

 private:
  FileSource(platform::File file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  platform::File file_;
  std::uint64_t size_;
};

}  // namespace wim
