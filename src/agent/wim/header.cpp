/*
 * Translates between a header's raw little-endian bytes and the Header struct, using one table of
 * offsets for both directions. read_header() checks only the mark and the stated size before it
 * copies the fields out; write_header() puts the fields back over an existing header. Both leave
 * the 24-byte resource entries to read_resource() and write_resource().
 */
#include "agent/wim/header.hpp"

#include <algorithm>

#include "common/little_endian.hpp"

namespace wim {
namespace {

// Where each field lies.
constexpr std::size_t kSizeAt = 8, kVersionAt = 12, kFlagsAt = 16, kChunkAt = 20, kGuidAt = 24,
                      kPartAt = 40, kPartCountAt = 42, kImageCountAt = 44, kTableAt = 48,
                      kXmlAt = 72, kBootMetadataAt = 96, kBootIndexAt = 120, kIntegrityAt = 124;

}  // namespace

// The caller makes sure that 24 bytes lie from `at` on. For the table at 48, the stored size takes
// bytes 48 to 54, the flags 55, the offset 56 to 63 and the full size 64 to 71, so the XML entry
// follows at 72.
Resource read_resource(std::string_view bytes, std::size_t at) {
  return Resource{get_le(bytes, at, 7), static_cast<std::uint8_t>(bytes[at + 7]),
                  get_le(bytes, at + 8, 8), get_le(bytes, at + 16, 8)};
}

void write_resource(std::string& bytes, std::size_t at, const Resource& resource) {
  // Seven bytes hold the stored size, so it must be below 2^56; the eighth belongs to the flags.
  put_le(bytes, at, resource.stored, 7);
  bytes[at + 7] = static_cast<char>(resource.flags);
  put_le(bytes, at + 8, resource.offset, 8);
  put_le(bytes, at + 16, resource.size, 8);
}

Result<Header> read_header(std::string_view bytes) {
  // Comes first, as the fixed offsets below reach up to byte 147.
  if (bytes.size() < kHeaderSize) return fail("too short for a header");
  if (bytes.substr(0, kMagic.size()) != kMagic) return fail("not a Windows image (no MSWIM mark)");
  if (get_le(bytes, kSizeAt, 4) != kHeaderSize)
    return fail("a header of " + std::to_string(get_le(bytes, kSizeAt, 4)) + " bytes, not 208");
  Header header;
  header.version = static_cast<std::uint32_t>(get_le(bytes, kVersionAt, 4));
  header.flags = static_cast<std::uint32_t>(get_le(bytes, kFlagsAt, 4));
  header.chunk_size = static_cast<std::uint32_t>(get_le(bytes, kChunkAt, 4));
  std::copy_n(bytes.begin() + kGuidAt, header.guid.size(), header.guid.begin());
  header.part = static_cast<std::uint16_t>(get_le(bytes, kPartAt, 2));
  header.part_count = static_cast<std::uint16_t>(get_le(bytes, kPartCountAt, 2));
  header.image_count = static_cast<std::uint32_t>(get_le(bytes, kImageCountAt, 4));
  header.table = read_resource(bytes, kTableAt);
  header.xml = read_resource(bytes, kXmlAt);
  header.boot_metadata = read_resource(bytes, kBootMetadataAt);
  header.boot_index = static_cast<std::uint32_t>(get_le(bytes, kBootIndexAt, 4));
  header.integrity = read_resource(bytes, kIntegrityAt);
  return header;
}

std::string write_header(const Header& header, std::string original) {
  // Pads a short original and keeps what a longer one has after the header. The mark, the size
  // field and the bytes from 148 on are not written here, so they stay as `original` has them.
  original.resize(std::max(original.size(), kHeaderSize), '\0');
  put_le(original, kVersionAt, header.version, 4);
  put_le(original, kFlagsAt, header.flags, 4);
  put_le(original, kChunkAt, header.chunk_size, 4);
  std::copy(header.guid.begin(), header.guid.end(), original.begin() + kGuidAt);
  put_le(original, kPartAt, header.part, 2);
  put_le(original, kPartCountAt, header.part_count, 2);
  put_le(original, kImageCountAt, header.image_count, 4);
  write_resource(original, kTableAt, header.table);
  write_resource(original, kXmlAt, header.xml);
  write_resource(original, kBootMetadataAt, header.boot_metadata);
  put_le(original, kBootIndexAt, header.boot_index, 4);
  write_resource(original, kIntegrityAt, header.integrity);
  return original;
}

}  // namespace wim
