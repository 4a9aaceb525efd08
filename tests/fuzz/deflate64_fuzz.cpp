// Our deflate64 inflater alone, the input handed out in pieces of a size the first byte picks,
// the output bounded at 64 MiB.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "agent/zip/decoders.hpp"

namespace {

class Pieces : public zip::Source {
 public:
  Pieces(std::string_view data, std::size_t piece) : data_(data), piece_(piece) {}
  Result<std::string_view> next() override {
    std::string_view piece = data_.substr(0, std::min(piece_, data_.size()));
    data_.remove_prefix(piece.size());
    return piece;
  }

 private:
  std::string_view data_;
  std::size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = 1 + data[0] * 97;
  Pieces source(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), piece);
  std::uint64_t total = 0;
  (void)zip::decode_deflate64(source, [&](std::string_view out) -> Result<void> {
    total += out.size();
    if (total > (64u << 20)) return fail("enough");
    return {};
  });
  return 0;
}
