#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "agent/artifact/byte_ranges.hpp"

// How the missing bytes of a download are shared among its connections. Pieces are handed
// out in order, so that the verified prefix follows close behind the connections; once none
// is left, an idle connection takes the second half of the piece with the most still to come,
// so that the last minute is not one slow connection.

using Piece = ByteRanges::Range;

// The smallest piece worth a request of its own, and the largest: a piece costs one round
// trip, and the bytes still unhashed at the end are at most one piece per connection.
inline constexpr std::uint64_t kSmallestPiece = 256 * 1024;
inline constexpr std::uint64_t kLargestPiece = 32 * 1024 * 1024;

// The size of the pieces `missing` bytes are cut in for `connections`: the whole of each gap
// for one connection, else about four pieces per connection within the bounds above.
std::uint64_t piece_size_for(std::uint64_t missing, int connections);

class PieceQueue {
 public:
  PieceQueue() = default;
  PieceQueue(std::vector<Piece> missing, std::uint64_t piece_size);

  // The lowest piece not handed out yet, at most the piece size; nullopt when none is left.
  std::optional<Piece> take();
  bool empty() const { return gaps_.empty(); }

 private:
  std::deque<Piece> gaps_;
  std::uint64_t piece_size_ = 0;
};

// A piece under way: [next, end) is still to come.
struct PieceUnderWay {
  std::uint64_t next = 0, end = 0;
};

// Where to split for an idle connection: the index of the piece with the most still to come
// and the middle of what is left of it, when that much is at least two smallest pieces.
struct Split {
  std::size_t index = 0;
  std::uint64_t at = 0;
};
std::optional<Split> choose_split(std::span<const PieceUnderWay> under_way);
