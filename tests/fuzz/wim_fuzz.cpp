// An image file's header and XML data from anywhere: read, refused, never a crash or a wait.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/wim/metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  wim::MemorySource source(bytes);
  if (auto images = wim::read_images(source)) {
    if (images->empty() || images->size() > wim::kMostImages) std::abort();
    for (std::size_t i = 0; i < images->size(); ++i) {
      if ((*images)[i].index != i + 1) std::abort();  // each index once, in order
    }
  }
  // The XML reader alone, on text no header vouches for.
  (void)wim::parse_image_xml(bytes, 2);
  return 0;
}
