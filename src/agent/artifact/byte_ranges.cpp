/*
 * Keeps track of which bytes are present as a sorted list of half-open ranges. Merging happens on
 * insertion, so the queries can walk the list once from the front without meeting an overlap.
 */
#include "agent/artifact/byte_ranges.hpp"

#include <algorithm>

void ByteRanges::add(std::uint64_t begin, std::uint64_t end) {
  if (begin >= end) return;
  // The first range that ends at or after `begin` may touch the new one, as may those after it
  // that begin at or before `end`.
  auto first =
      std::lower_bound(ranges_.begin(), ranges_.end(), begin,
                       [](const Range& range, std::uint64_t at) { return range.end < at; });
  auto last = first;
  // Touching counts as overlap: with [0, 10) and [20, 30) held, adding [10, 20) absorbs both and
  // leaves [0, 30).
  while (last != ranges_.end() && last->begin <= end) {
    begin = std::min(begin, last->begin);
    end = std::max(end, last->end);
    ++last;
  }
  first = ranges_.erase(first, last);
  ranges_.insert(first, Range{begin, end});
}

std::uint64_t ByteRanges::total() const {
  std::uint64_t total = 0;
  for (const Range& range : ranges_) total += range.size();
  return total;
}

std::uint64_t ByteRanges::prefix_end() const {
  return !ranges_.empty() && ranges_.front().begin == 0 ? ranges_.front().end : 0;
}

std::vector<ByteRanges::Range> ByteRanges::missing(std::uint64_t length) const {
  std::vector<Range> gaps;
  std::uint64_t at = 0;
  for (const Range& range : ranges_) {
    if (range.begin >= length) break;
    if (range.begin > at) gaps.push_back({at, range.begin});
    // With [2, 4) and [6, 12) held and length 10, the gaps are [0, 2) and [4, 6); `at` ends at 12,
    // so no tail follows.
    at = std::max(at, range.end);
  }
  if (at < length) gaps.push_back({at, length});
  return gaps;
}

ByteRanges ByteRanges::first(std::size_t count) const {
  ByteRanges kept;
  kept.ranges_.assign(ranges_.begin(), ranges_.begin() + std::min(count, ranges_.size()));
  return kept;
}
