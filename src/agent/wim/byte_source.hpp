#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/platform.hpp"

namespace wim {

// Somewhere bytes can be read at chosen offsets: a file, an image inside an ISO, a server that
// answers ranges, what a USB disk receives (usb/content.hpp).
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

// A source that reads into the caller's buffer: read() is read_into() of a buffer of its own.
class SpanSource : public ByteSource {
 public:
  Result<std::string> read(std::uint64_t offset, std::size_t length) override;
  Result<void> read_into(std::uint64_t offset, std::span<char> into) override = 0;
};

// The error of a read of `length` bytes at `offset` of what holds `size` (`of` names it, when
// given): "bytes 10 to 20 lie past the end of X (15 bytes)".
Error past_the_end(std::uint64_t offset, std::size_t length, std::uint64_t size,
                   std::string_view of = {});

// Bytes in memory that someone else keeps (a test, a fuzz target).
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Result<std::string> read(std::uint64_t offset, std::size_t length) override;

 private:
  std::string_view bytes_;
};

// Bytes in memory, kept by the source itself.
std::shared_ptr<ByteSource> memory_bytes(std::string bytes);

// A regular file, never read through a link.
class FileSource : public SpanSource {
 public:
  static Result<FileSource> open(const std::filesystem::path& path);
  std::uint64_t size() const override { return size_; }
  Result<void> read_into(std::uint64_t offset, std::span<char> into) override;
  Result<platform::FileIdentity> identity() { return file_.identity(); }

 private:
  FileSource(platform::File file, std::uint64_t size, std::filesystem::path path)
      : file_(std::move(file)), size_(size), path_(std::move(path)) {}
  platform::File file_;
  std::uint64_t size_;
  std::filesystem::path path_;  // named in its errors
};

}  // namespace wim
