#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/usb/content.hpp"
#include "agent/wim/byte_source.hpp"
#include "common/error.hpp"

// A Windows image too large for one FAT32 file, as the parts of a split image ("install.swm",
// "install2.swm", ...): each a Windows image file of its own, with its own header, the
// resources it holds copied whole (never compressed again), its own resource table and the XML
// data; the images' metadata in part 1. Made as pieces of the original file, so that nothing is
// copied before it is written.
namespace usb {

struct SplitLimits {
  std::uint64_t part = 4000ull << 20;  // each part is at most this, unless one resource is more
  std::uint64_t file = 0xFFFFFFFFull;  // and never more than this (FAT32's largest file)
};

struct ImagePart {
  std::string name;
  std::vector<Piece> content;
  std::uint64_t size = 0;
};

// The parts of the image `source` holds, named `stem` + ".swm", `stem` + "2.swm", ..., with
// `guid` as the split image's identity. Fails, saying why, for what cannot be split: not a
// Windows image, a part of an already split one, one being written, a table that does not add
// up, or a resource (a solid one holds many files) larger than `limits.file`.
Result<std::vector<ImagePart>> split_image(std::shared_ptr<wim::ByteSource> source,
                                           const std::string& stem,
                                           const std::array<std::uint8_t, 16>& guid,
                                           const SplitLimits& limits = {});

}  // namespace usb
