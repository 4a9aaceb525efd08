// bzip2 a block at a time against one libbz2 decoder over the same input: the same bytes out
// and the same error, or the run aborts. Of a stream that fails, what comes out before the error
// need only agree as far as the shorter goes: libbz2 drops what it decoded in the call that
// finds a block's runs reaching past its end, so how much it gives then follows from its output
// buffer's size. The first byte picks the input's pieces, the threads and a planted mark; the
// output is bounded at 16 MiB.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/zip/bzip2_blocks.hpp"
#include "pieces.hpp"
#include "common/sha256.hpp"

namespace {

struct Outcome {
  std::size_t size = 0;
  Sha256 hash;
  std::string error;
};

constexpr std::size_t kMost = 16u << 20;

// The first `limit` bytes of what `decode` yields, and how it ended.
template <typename Decode>
Outcome run(std::string_view stream, std::size_t piece, std::size_t limit, Decode decode) {
  fuzzing::Pieces in(stream, piece);
  Outcome outcome;
  auto result = decode(in, [&](std::string_view part) -> Result<void> {
    part = part.substr(0, limit - outcome.size);
    outcome.hash.update(part);
    outcome.size += part.size();
    if (outcome.size == limit) return fail("enough");
    return {};
  });
  if (!result) outcome.error = result.error().render();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t piece = 1 + (data[0] & 0x0F) * 331;
  zip::Bzip2Decoding how{1u + ((data[0] >> 4) & 3), {}};
  if (data[0] & 0x40) how.planted_marks.push_back(32 + stream.size() * 4);
  auto single = [&](std::size_t limit) {
    return run(stream, 1 << 20, limit, [](zip::Source& in, const zip::ByteSink& out) {
      return zip::decode_bzip2_stream(in, out);
    });
  };
  auto blockwise = [&](std::size_t limit) {
    return run(stream, piece, limit, [&](zip::Source& in, const zip::ByteSink& out) {
      return zip::decode_bzip2_blocks(in, out, how);
    });
  };
  Outcome one = single(kMost), blocks = blockwise(kMost);
  bool same = one.error == blocks.error;
  if (same && one.error.empty()) {
    same = one.size == blocks.size && one.hash.finish() == blocks.hash.finish();
  } else if (same) {
    // The longer one decoded again, as far as the shorter went.
    std::size_t shorter = std::min(one.size, blocks.size);
    auto one_hash = one.size == shorter ? one.hash.finish() : single(shorter).hash.finish();
    auto blocks_hash =
        blocks.size == shorter ? blocks.hash.finish() : blockwise(shorter).hash.finish();
    same = one_hash == blocks_hash;
  }
  if (!same) {
    std::fprintf(stderr, "one decoder: %zu bytes, \"%s\"; a block at a time: %zu bytes, \"%s\"\n",
                 one.size, one.error.c_str(), blocks.size, blocks.error.c_str());
    std::abort();
  }
  return 0;
}
