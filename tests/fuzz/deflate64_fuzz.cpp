// Our deflate64 inflater alone, the input handed out in pieces of a size the first byte picks,
// the output bounded at 64 MiB.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "agent/zip/decoders.hpp"
#include "pieces.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = 1 + data[0] * 97;
  fuzzing::Pieces source(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1),
                         piece);
  std::uint64_t total = 0;
  (void)zip::decode_deflate64(source, [&](std::string_view out) -> Result<void> {
    total += out.size();
    if (total > (64u << 20)) return fail("enough");
    return {};
  });
  return 0;
}
