#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "agent/wim/byte_source.hpp"
#include "common/error.hpp"

// Where the bytes written to a disk come from: memory (wim::memory_bytes), a file, a range of an
// image (a wim::ByteSource), or made when they are needed (a FAT). What a disk receives is a
// list of pieces, each a run of one source; nothing is gathered in memory beyond the small
// structures.
namespace usb {

// `length` bytes of `content` from `offset` on; zeros when there is no content.
struct Piece {
  std::uint64_t length = 0;
  std::shared_ptr<wim::ByteSource> content;
  std::uint64_t offset = 0;
};

// The regular file at `path`, opened when it is first read (never through a link) and closed
// once read to its end, so that a volume of many files holds one open at a time; it must still
// hold `size` bytes then.
std::shared_ptr<wim::ByteSource> file_content(const std::filesystem::path& path,
                                              std::uint64_t size);

// The pieces for all of `content`'s `length` bytes from `offset`, or none for an empty run.
std::vector<Piece> whole(std::shared_ptr<wim::ByteSource> content, std::uint64_t length,
                         std::uint64_t offset = 0);

std::uint64_t total_length(std::span<const Piece> pieces);

// Reads pieces one after the other into buffers of any size.
class PieceReader {
 public:
  explicit PieceReader(std::span<const Piece> pieces) : pieces_(pieces) {}
  // Fills all of `into` with the next bytes; fails past the end of the pieces.
  Result<void> fill(std::span<char> into);

 private:
  std::span<const Piece> pieces_;
  std::size_t index_ = 0;
  std::uint64_t within_ = 0;
};

}  // namespace usb
