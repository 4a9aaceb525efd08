#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Which bytes of a file are there: sorted, disjoint [begin, end) ranges, merged where they
// touch.
class ByteRanges {
 public:
  struct Range {
    std::uint64_t begin = 0, end = 0;
    std::uint64_t size() const { return end - begin; }
    bool operator==(const Range&) const = default;
  };

  void add(std::uint64_t begin, std::uint64_t end);
  void clear() { ranges_.clear(); }

  const std::vector<Range>& ranges() const { return ranges_; }
  std::uint64_t total() const;
  // Where the run of bytes from 0 ends: 0 when byte 0 is missing.
  std::uint64_t prefix_end() const;
  // What of [0, length) is missing, in order.
  std::vector<Range> missing(std::uint64_t length) const;
  bool covers(std::uint64_t length) const { return prefix_end() >= length; }
  // The first `count` ranges only: claiming less than is there is always safe.
  ByteRanges first(std::size_t count) const;

 private:
  std::vector<Range> ranges_;
};
