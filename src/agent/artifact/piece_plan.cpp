/*
 * Computes which byte ranges to request, without any I/O: take cuts the gaps from the front, and
 * choose_split halves a piece already under way.
 */
#include "agent/artifact/piece_plan.hpp"

#include <algorithm>
#include <limits>

std::uint64_t piece_size_for(std::uint64_t missing, int connections) {
  if (connections <= 1) return std::numeric_limits<std::uint64_t>::max();
  // 100 MiB over 4 connections gives 100 / 16 = 6.25 MiB; 2 MiB gives 128 KiB, raised to 256 KiB.
  std::uint64_t share = missing / (4 * static_cast<std::uint64_t>(connections));
  return std::clamp(share, kSmallestPiece, kLargestPiece);
}

PieceQueue::PieceQueue(std::vector<Piece> missing, std::uint64_t piece_size)
    : gaps_(missing.begin(), missing.end()), piece_size_(std::max<std::uint64_t>(piece_size, 1)) {}

std::optional<Piece> PieceQueue::take() {
  if (gaps_.empty()) return std::nullopt;
  Piece& gap = gaps_.front();
  // Taking the min before adding keeps an unlimited piece size from overflowing. With 1 MiB
  // pieces, a gap of 1100 KiB goes out whole, as 76 KiB would remain.
  Piece piece{gap.begin, gap.begin + std::min(gap.size(), piece_size_)};
  // A remainder too small for a request of its own goes with this piece.
  if (gap.end - piece.end < kSmallestPiece / 2) piece.end = gap.end;
  gap.begin = piece.end;
  if (gap.begin == gap.end) gaps_.pop_front();
  return piece;
}

std::optional<Split> choose_split(std::span<const PieceUnderWay> under_way) {
  std::optional<Split> best;
  std::uint64_t most = 0;
  for (std::size_t i = 0; i < under_way.size(); ++i) {
    const PieceUnderWay& piece = under_way[i];
    // A piece already read past its end counts as zero instead of wrapping.
    std::uint64_t left = piece.end > piece.next ? piece.end - piece.next : 0;
    if (left >= 2 * kSmallestPiece && left > most) {
      most = left;
      best = Split{i, piece.next + left / 2};
    }
  }
  return best;
}
