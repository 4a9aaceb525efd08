#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// One bzip2 block decoded on its own: the Huffman codes read through lookup tables, the
// Burrows–Wheeler transform undone in one pass. Faster than libbz2's decoder, and strict: what
// it does not take (a damaged block, an old randomised one) goes to libbz2, which decides.
namespace zip {

enum class BlockDecoded { Whole, TooLarge, Refused };

// Decodes the block whose mark starts at bit `from` of `bytes` and which must end exactly at
// bit `to`, appending its bytes to `out`: Whole when its CRC holds; TooLarge when it would
// append more than `limit`; Refused otherwise. `level` is the stream's ('1' to '9'). `bytes`
// holds at least 8 bytes beyond the one of bit `to`.
BlockDecoded decode_block(std::string_view bytes, std::uint64_t from, std::uint64_t to, char level,
                          std::size_t limit, std::string& out);

// The same, its bytes handed to `sink` a piece at a time (at most 256 KiB) as they are made, the
// CRC checked after the last: what came before a Refused is no block's. A sink that returns
// false stops it (TooLarge). Memory stays that of one block's transform, however much it yields.
using BlockSink = std::function<bool(std::string_view)>;
BlockDecoded decode_block_to(std::string_view bytes, std::uint64_t from, std::uint64_t to,
                             char level, const BlockSink& sink);

// The bytes beyond a block's last that decode_block reads ahead.
inline constexpr std::size_t kBlockReadAhead = 8;

}  // namespace zip
