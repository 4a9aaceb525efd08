// An install ISO from anywhere: its UDF file system walked to the image inside, the image's
// header and XML read through it; refused, never a crash or a wait.
//
// The input lists a disc's blocks that are not all zeros, each as its block number (4 bytes,
// little-endian), a length (2 bytes, at most 2048) and that many bytes, the rest of the block
// zeros: a real disc is mostly empty, and this keeps its seeds small.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "agent/wim/iso_source.hpp"
#include "agent/wim/metadata.hpp"

namespace {

constexpr std::size_t kBlock = 2048;
constexpr std::uint32_t kMostBlocks = 4096;  // an 8 MiB disc

std::string disc_from(std::string_view input) {
  std::string disc;
  while (input.size() >= 6) {
    auto byte = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(input[i]));
    };
    std::uint32_t block = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    std::size_t length = std::min<std::size_t>(byte(4) | byte(5) << 8, kBlock);
    input.remove_prefix(6);
    length = std::min(length, input.size());
    if (block < kMostBlocks) {
      if (disc.size() < (block + 1) * kBlock) disc.resize((block + 1) * kBlock, '\0');
      disc.replace(block * kBlock, length, input.substr(0, length));
    }
    input.remove_prefix(length);
  }
  return disc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string disc = disc_from(std::string_view(reinterpret_cast<const char*>(data), size));
  auto iso = wim::IsoSource::open(std::make_unique<wim::MemorySource>(disc));
  if (iso) (void)wim::read_images(**iso);
  return 0;
}
