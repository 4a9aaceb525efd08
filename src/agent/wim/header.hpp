#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

// A Windows image file's 208-byte header, every field by name, read and written in one place,
// and the 24-byte resource header that it and the resource table use.
namespace wim {

inline constexpr std::size_t kHeaderSize = 208;
inline constexpr std::string_view kMagic{"MSWIM\0\0\0", 8};

// A resource: its size in the file (7 bytes), its flags, where it lies, its size uncompressed.
struct Resource {
  std::uint64_t stored = 0;
  std::uint8_t flags = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool operator==(const Resource&) const = default;
};
inline constexpr std::size_t kResourceSize = 24;
inline constexpr std::uint8_t kResourceMetadata = 0x02;
inline constexpr std::uint8_t kResourceCompressed = 0x04;
inline constexpr std::uint8_t kResourceSolid = 0x10;

Resource read_resource(std::string_view bytes, std::size_t at);
void write_resource(std::string& bytes, std::size_t at, const Resource& resource);

// The header's flags that say how the file stands.
inline constexpr std::uint32_t kFlagSpanned = 0x08;       // one part of a split image
inline constexpr std::uint32_t kFlagBeingWritten = 0x40;  // left so by a writer that stopped

struct Header {
  std::uint32_t version = 0;  // 0x10D00; 0xE00 for a solid image (an .esd)
  std::uint32_t flags = 0;
  std::uint32_t chunk_size = 0;
  std::array<std::uint8_t, 16> guid{};
  std::uint16_t part = 1, part_count = 1;  // part 1 of 1 for a whole image
  std::uint32_t image_count = 0;
  Resource table, xml, boot_metadata;
  std::uint32_t boot_index = 0;
  Resource integrity;

  bool solid() const { return (version >> 8 & 0xFF) == 0x0E; }
};

// The header at the start of `bytes`: its mark and its size checked, every field as it stands
// (what they must be is the reader's to say).
Result<Header> read_header(std::string_view bytes);

// `original`'s 208 bytes with every field of `header` written in.
std::string write_header(const Header& header, std::string original);

}  // namespace wim
