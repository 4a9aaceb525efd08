#pragma once

#include <cstdint>
#include <vector>

#include "agent/zip/decoders.hpp"

// bzip2 decoded a block at a time on several threads. Each block of a stream stands alone but
// for the stream's CRC, which combines the blocks' own: a block is found by its 48-bit mark
// (bit-aligned, so one can also turn up by chance inside compressed data), decoded by a decoder
// of our own (bzip2_block.hpp), which checks the block's CRC (what it refuses, libbz2 decides,
// the block given to it as a stream of its own), and written in order.
namespace zip {

struct Bzip2Decoding {
  unsigned threads = 1;  // blocks decoded at once
  // Bit offsets taken for block marks where no block starts: what a chance match of the mark
  // inside compressed data does, far too rare to meet in a test otherwise.
  std::vector<std::uint64_t> planted_marks;
};

// The machine's cores, at most 8: beyond that the writes in order are what waits.
unsigned bzip2_threads();

// One bzip2 stream decoded as `how` says, with the output and the errors of
// `decode_bzip2_stream`: where the blocks cannot be told apart (a damaged block, a stream cut
// short, a mark where none is expected) the rest of the stream goes through it.
Result<void> decode_bzip2_blocks(Source& in, const ByteSink& out, const Bzip2Decoding& how);

// One bzip2 stream through a single libbz2 decoder.
Result<void> decode_bzip2_stream(Source& in, const ByteSink& out);

}  // namespace zip
