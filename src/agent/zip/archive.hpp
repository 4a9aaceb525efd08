#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "platform/platform.hpp"

// The project's own ZIP reader: the central directory (ZIP64 included) and streamed,
// decompressed entries whose size and CRC-32 are checked.
namespace zip {

struct Entry {
  std::string name;  // UTF-8 (names not flagged as UTF-8 are read as code page 437)
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;

  // Where its compressed bytes start, past the local header.
  std::uint64_t data_offset = 0;

  std::uint16_t made_by = 0;  // the system that made it in the high byte, as ZIP numbers them
  std::uint32_t external_attributes = 0;

  // A trailing backslash marks a directory too: archives made on Windows write them. Tools of
  // MS-DOS and Windows may mark one by its attribute alone, Unix tools by its mode.
  bool is_directory() const;
  bool is_encrypted() const { return (flags & 1) != 0; }
};

// Compressed bytes are read, and decompressed bytes handed out, in pieces of at most this size:
// large enough that writing each straight to a file is fast.
inline constexpr std::size_t kPieceSize = 1 << 20;

// Receives decompressed bytes; an error stops the extraction.
using ByteSink = std::function<Result<void>(std::string_view)>;

class Archive {
 public:
  // Opens the file and reads its central directory and the local headers. An archive whose
  // entries' data overlap, or lie outside the file, is refused: each byte belongs to one entry,
  // so what comes out is bounded by the declared sizes. Errors name what is damaged.
  static Result<Archive> open(const std::filesystem::path& path);

  // In central-directory order.
  const std::vector<Entry>& entries() const { return entries_; }

  // Streams the entry's decompressed content into `sink`; fails when the content is not
  // exactly the declared size or its CRC-32 differs.
  Result<void> extract(const Entry& entry, const ByteSink& sink);

 private:
  Archive(platform::File file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  // Where the central directory is and how many entries it holds, from the end records.
  struct DirectoryPlace {
    std::uint64_t count = 0, size = 0, offset = 0;
  };
  Result<DirectoryPlace> find_central_directory();
  Result<void> read_central_directory();
  Result<void> locate_entry_data(std::uint64_t directory_offset);
  Result<std::string> read_exactly(std::uint64_t offset, std::size_t size);

  platform::File file_;
  std::uint64_t size_;
  std::vector<Entry> entries_;
};

}  // namespace zip
