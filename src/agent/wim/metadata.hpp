#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/wim/byte_source.hpp"
#include "agent/wim/header.hpp"
#include "common/error.hpp"

// What a Windows image file (.wim, a solid .esd, the first part of a split .swm) says of the
// images it holds: its 208-byte header, then the XML data resource, which is stored
// uncompressed as UTF-16LE with a byte-order mark. Nothing else of the file is read.
namespace wim {

// The XML of a real image is a few kilobytes per image: more is no image of ours.
inline constexpr std::uint64_t kLargestXml = 16 << 20;
inline constexpr std::size_t kMostImages = 1000;

struct Version {
  std::uint32_t major = 0, minor = 0, build = 0;
  bool operator==(const Version&) const = default;
};

// One image, as its metadata names it; a field the metadata lacks stays empty (or 0).
struct ImageInfo {
  std::uint32_t index = 0;  // 1-based
  std::string name, display_name, edition_id, installation_type, default_language;
  std::optional<std::uint32_t> arch;  // 0 x86, 9 x64, 12 arm64
  Version version;
  std::uint64_t total_bytes = 0;
};

// Reads and checks the header: its magic and size, the XML resource's place (uncompressed,
// within the file, of an even size up to kLargestXml), the first part of a split image.
Result<Header> parse_header(std::string_view bytes, std::uint64_t file_size);

// Reads the XML resource's text (UTF-16LE with its byte-order mark): each IMAGE's fields, in
// index order. Fails on malformed XML, a document type declaration, an encrypted ESD, or
// indexes that are not 1 to `image_count` each once.
Result<std::vector<ImageInfo>> parse_image_xml(std::string_view xml, std::uint32_t image_count);

// The header, then the XML, of the image file `source` holds.
struct ImageFile {
  Header header;
  std::vector<ImageInfo> images;
};
Result<ImageFile> read_image_file(ByteSource& source);
Result<std::vector<ImageInfo>> read_images(ByteSource& source);

// Whether WinPE can apply the image alone: not the first part of several (a split .swm, whose
// first part holds the metadata and only some of the files). Fails with PartOfSplitImage.
Result<void> check_whole_image(const Header& header);

// "x86", "x64", "arm64", or the number.
std::string arch_name(std::optional<std::uint32_t> arch);

}  // namespace wim
