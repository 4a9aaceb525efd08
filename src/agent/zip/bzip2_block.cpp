#include "agent/zip/bzip2_block.hpp"

#include <array>
#include <cstring>
#include <vector>

namespace zip {
namespace {

constexpr int kLongestCode = 20;
constexpr int kTableBits = 10;  // codes up to this long are found by one lookup
constexpr int kMostGroups = 6, kLargestAlphabet = 258, kGroupSymbols = 50;
constexpr std::uint32_t kMostSelectors = 18002;
constexpr std::uint32_t kLongestRunWeight = 2u << 20;

constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i << 24;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    table[i] = crc;
  }
  return table;
}();

// The same CRC four bytes at a time: kCrcSlices[k][i] is the table for a byte k places before
// the last of four.
constexpr std::array<std::array<std::uint32_t, 256>, 4> kCrcSlices = [] {
  std::array<std::array<std::uint32_t, 256>, 4> slices{};
  slices[0] = kCrcTable;
  for (std::size_t k = 1; k < 4; ++k) {
    for (std::size_t i = 0; i < 256; ++i)
      slices[k][i] = (slices[k - 1][i] << 8) ^ kCrcTable[slices[k - 1][i] >> 24];
  }
  return slices;
}();

// The CRC after `count` more bytes of value `byte`: a run of the first run-length step, up to
// 255 long, taken four at a time.
std::uint32_t crc_of_run(std::uint32_t crc, std::uint8_t byte, std::uint32_t count) {
  const std::uint32_t word = byte * 0x01010101u;
  for (; count >= 4; count -= 4) {
    std::uint32_t x = crc ^ word;
    crc = kCrcSlices[3][x >> 24] ^ kCrcSlices[2][(x >> 16) & 0xFF] ^
          kCrcSlices[1][(x >> 8) & 0xFF] ^ kCrcSlices[0][x & 0xFF];
  }
  for (; count > 0; --count) crc = (crc << 8) ^ kCrcTable[(crc >> 24) ^ byte];
  return crc;
}

// Bits from the most significant end of each byte; a read never passes `end`.
class BitReader {
 public:
  BitReader(const unsigned char* data, std::uint64_t from, std::uint64_t end)
      : data_(data), position_(from), end_(end) {}
  // The next `count` bits (1 to 32), reading ahead of `end` but not taking.
  std::uint32_t peek(unsigned count) const {
    std::uint64_t word;
    std::memcpy(&word, data_ + (position_ >> 3), 8);
    word = __builtin_bswap64(word) << (position_ & 7);
    return static_cast<std::uint32_t>(word >> (64 - count));
  }
  bool take(unsigned count, std::uint32_t& value) {
    if (position_ + count > end_) return false;
    value = peek(count);
    position_ += count;
    return true;
  }
  bool skip(unsigned count) {
    if (position_ + count > end_) return false;
    position_ += count;
    return true;
  }
  std::uint64_t position() const { return position_; }

 private:
  const unsigned char* data_;
  std::uint64_t position_, end_;
};

// One of a block's Huffman codes. Codes are given out by length, then by symbol, as canonical
// codes are; a set of lengths that is no proper code decodes as a decoder that counts on that
// order decodes it (some bit strings to nothing).
struct Code {
  std::array<std::uint16_t, 1 << kTableBits> table;        // length << 9 | symbol; 0: look further
  std::array<std::int64_t, kLongestCode + 1> first, last;  // the codes of each length
  std::array<std::int32_t, kLongestCode + 1> offset;       // where they start in `symbols`
  std::array<std::uint16_t, kLargestAlphabet> symbols;
  int shortest = 1;

  void build(const std::uint8_t* lengths, int alphabet) {
    std::array<int, kLongestCode + 1> count{};
    for (int s = 0; s < alphabet; ++s) ++count[lengths[s]];
    int at = 0;
    for (int length = 1; length <= kLongestCode; ++length) {
      offset[length] = at;
      for (int s = 0; s < alphabet; ++s)
        if (lengths[s] == length) symbols[at++] = static_cast<std::uint16_t>(s);
    }
    shortest = 1;
    while (count[shortest] == 0) ++shortest;
    std::int64_t next = 0;
    for (int length = 1; length <= kLongestCode; ++length) {
      if (length < shortest) {
        first[length] = 0;
        last[length] = -1;
        continue;
      }
      first[length] = next;
      last[length] = next + count[length] - 1;
      next = (next + count[length]) << 1;
    }
    table.fill(0);
    for (int length = shortest; length <= kTableBits; ++length) {
      for (int i = 0; i < count[length]; ++i) {
        std::int64_t code = first[length] + i;
        if (code >= (std::int64_t{1} << length)) break;
        auto entry = static_cast<std::uint16_t>(length << 9 | symbols[offset[length] + i]);
        std::size_t from = static_cast<std::size_t>(code) << (kTableBits - length);
        std::size_t to = static_cast<std::size_t>(code + 1) << (kTableBits - length);
        std::fill(table.begin() + static_cast<std::ptrdiff_t>(from),
                  table.begin() + static_cast<std::ptrdiff_t>(to), entry);
      }
    }
  }

  // The next symbol, or -1 where no code matches.
  int decode(BitReader& in) const {
    std::uint16_t entry = table[in.peek(kTableBits)];
    if (entry != 0) return in.skip(entry >> 9) ? entry & 0x1FF : -1;
    for (int length = std::max(shortest, kTableBits + 1); length <= kLongestCode; ++length) {
      std::int64_t code = in.peek(static_cast<unsigned>(length));
      if (code <= last[length]) {
        if (!in.skip(static_cast<unsigned>(length))) return -1;
        return symbols[static_cast<std::size_t>(offset[length] + code - first[length])];
      }
    }
    return -1;
  }
};

// What a block's header and tables say, read before its symbols.
struct BlockTables {
  std::uint32_t stored_crc = 0, origin = 0;
  std::array<std::uint8_t, 256> byte_of{};  // the bytes the block uses, in order
  int used = 0;
  std::vector<std::uint8_t> selectors;  // the code of each group of kGroupSymbols symbols
  std::array<Code, kMostGroups> codes;
};

// The block's magic, CRC, origin and the bytes it uses.
bool read_header(BitReader& in, BlockTables& block) {
  std::uint32_t randomised, used_ranges, value;
  if (!in.skip(48) || !in.take(32, block.stored_crc) || !in.take(1, randomised) ||
      randomised != 0 || !in.take(24, block.origin) || !in.take(16, used_ranges))
    return false;
  for (int range = 0; range < 16; ++range) {
    if (!(used_ranges & (0x8000u >> range))) continue;
    if (!in.take(16, value)) return false;
    for (int i = 0; i < 16; ++i) {
      if (value & (0x8000u >> i))
        block.byte_of[block.used++] = static_cast<std::uint8_t>(range * 16 + i);
    }
  }
  return block.used != 0;
}

// The selectors, each sent as its place in the order of the groups last used.
bool read_selectors(BitReader& in, std::uint32_t groups, std::vector<std::uint8_t>& selectors) {
  std::uint32_t count, value;
  if (!in.take(15, count) || count < 1 || count > kMostSelectors) return false;
  selectors.resize(count);
  std::array<std::uint8_t, kMostGroups> recent = {0, 1, 2, 3, 4, 5};
  for (std::uint8_t& selector : selectors) {
    std::uint32_t j = 0;
    for (;;) {
      if (!in.take(1, value)) return false;
      if (value == 0) break;
      if (++j >= groups) return false;
    }
    std::uint8_t group = recent[j];
    std::memmove(&recent[1], &recent[0], j);
    recent[0] = group;
    selector = group;
  }
  return true;
}

// Each group's code lengths, each sent as a step from the one before.
bool read_codes(BitReader& in, std::uint32_t groups, int alphabet,
                std::array<Code, kMostGroups>& codes) {
  std::array<std::uint8_t, kLargestAlphabet> lengths;
  std::uint32_t value;
  for (std::uint32_t group = 0; group < groups; ++group) {
    std::uint32_t length;
    if (!in.take(5, length)) return false;
    for (int s = 0; s < alphabet; ++s) {
      for (;;) {
        if (length < 1 || length > kLongestCode || !in.take(1, value)) return false;
        if (value == 0) break;
        if (!in.take(1, value)) return false;
        length = value == 0 ? length + 1 : length - 1;
      }
      lengths[s] = static_cast<std::uint8_t>(length);
    }
    codes[group].build(lengths.data(), alphabet);
  }
  return true;
}

// The symbols into `tt`: runs of the front byte, the others by their place in the recent order.
// Counts each byte; false for a block that does not end where it should or holds too much.
// (The reader, the counts and the size are locals while the loop runs, so that they can stay in
// registers, and are handed back at the end.)
bool read_symbols(BitReader& reader, const BlockTables& block, std::uint32_t longest_block,
                  std::uint32_t* tt, std::array<std::uint32_t, 256>& counts_out,
                  std::uint32_t& size_out) {
  BitReader in = reader;
  const int end_of_block = block.used + 1;
  const std::array<std::uint8_t, 256> byte_of = block.byte_of;
  std::array<std::uint32_t, 256> counts{};
  std::uint32_t size = 0;
  std::array<std::uint8_t, 256> order;
  for (int i = 0; i < 256; ++i) order[i] = static_cast<std::uint8_t>(i);
  std::uint32_t run = 0, run_weight = 1, left_in_group = 0;
  std::size_t next_selector = 0;
  const Code* code = nullptr;
  for (;;) {
    if (left_in_group == 0) {
      if (next_selector == block.selectors.size()) return false;
      code = &block.codes[block.selectors[next_selector++]];
      left_in_group = kGroupSymbols;
    }
    --left_in_group;
    int symbol = code->decode(in);
    if (symbol < 0) return false;
    if (symbol <= 1) {  // RUNA, RUNB: digits 1 and 2 of the run's length
      if (run_weight >= kLongestRunWeight) return false;
      run += run_weight * static_cast<std::uint32_t>(symbol + 1);
      run_weight <<= 1;
      continue;
    }
    if (run > 0) {
      if (run > longest_block - size) return false;
      std::uint8_t byte = byte_of[order[0]];
      counts[byte] += run;
      std::fill(tt + size, tt + size + run, byte);
      size += run;
      run = 0;
      run_weight = 1;
    }
    if (symbol == end_of_block) {
      counts_out = counts;
      size_out = size;
      reader = in;
      return true;
    }
    int place = symbol - 1;
    std::uint8_t index = order[place];
    std::memmove(&order[1], &order[0], static_cast<std::size_t>(place));
    order[0] = index;
    if (size == longest_block) return false;
    std::uint8_t byte = byte_of[index];
    ++counts[byte];
    tt[size++] = byte;
  }
}

// The transform undone: each entry gets, above its byte, where the next one is.
void link_transform(std::uint32_t* tt, std::uint32_t size,
                    const std::array<std::uint32_t, 256>& counts) {
  std::array<std::uint32_t, 256> start;
  std::uint32_t sum = 0;
  for (int b = 0; b < 256; ++b) {
    start[b] = sum;
    sum += counts[b];
  }
  for (std::uint32_t i = 0; i < size; ++i) tt[start[tt[i] & 0xFF]++] |= i << 8;
}

// The first run-length step undone (four equal bytes, then how many more), with the CRC,
// handed on a piece at a time: a block of long runs yields far more than it holds.
BlockDecoded hand_on(const std::uint32_t* tt, std::uint32_t size, const BlockTables& block,
                     const BlockSink& sink) {
  constexpr std::size_t kPiece = 256 << 10;
  thread_local std::string piece;
  if (piece.size() < kPiece + 256) piece.resize(kPiece + 256);
  char* const piece_start = piece.data();
  char* const piece_full = piece_start + kPiece;
  char* write = piece_start;
  std::uint32_t crc = 0xFFFFFFFFu, position = tt[block.origin] >> 8;
  int last = -1, same = 0;
  for (std::uint32_t k = 0; k < size; ++k) {
    std::uint32_t entry = tt[position];
    position = entry >> 8;
    auto byte = static_cast<std::uint8_t>(entry);
    if (write >= piece_full) {
      if (!sink(std::string_view(piece_start, static_cast<std::size_t>(write - piece_start))))
        return BlockDecoded::TooLarge;
      write = piece_start;
    }
    if (same == 4) {
      crc = crc_of_run(crc, static_cast<std::uint8_t>(last), byte);
      std::memset(write, last, byte);
      write += byte;
      same = 0;
      continue;
    }
    same = byte == last ? same + 1 : 1;
    last = byte;
    crc = (crc << 8) ^ kCrcTable[(crc >> 24) ^ byte];
    *write++ = static_cast<char>(byte);
  }
  if (write > piece_start &&
      !sink(std::string_view(piece_start, static_cast<std::size_t>(write - piece_start))))
    return BlockDecoded::TooLarge;
  if (~crc != block.stored_crc) return BlockDecoded::Refused;
  return BlockDecoded::Whole;
}

}  // namespace

BlockDecoded decode_block_to(std::string_view bytes, std::uint64_t from, std::uint64_t to,
                             char level, const BlockSink& sink) {
  BitReader in(reinterpret_cast<const unsigned char*>(bytes.data()), from, to);
  BlockTables block;
  std::uint32_t groups;
  if (!read_header(in, block) || !in.take(3, groups) || groups < 2 || groups > kMostGroups ||
      !read_selectors(in, groups, block.selectors) ||
      !read_codes(in, groups, block.used + 2, block.codes))
    return BlockDecoded::Refused;

  const std::uint32_t longest_block = static_cast<std::uint32_t>(level - '0') * 100'000;
  thread_local std::vector<std::uint32_t> transformed;
  if (transformed.size() < longest_block) transformed.resize(longest_block);
  std::uint32_t* tt = transformed.data();
  std::array<std::uint32_t, 256> counts;
  std::uint32_t size = 0;
  if (!read_symbols(in, block, longest_block, tt, counts, size) || in.position() != to ||
      block.origin >= size)
    return BlockDecoded::Refused;
  link_transform(tt, size, counts);
  return hand_on(tt, size, block, sink);
}

BlockDecoded decode_block(std::string_view bytes, std::uint64_t from, std::uint64_t to, char level,
                          std::size_t limit, std::string& out) {
  const std::size_t begin = out.size();
  BlockDecoded decoded = decode_block_to(bytes, from, to, level, [&](std::string_view part) {
    if (out.size() - begin + part.size() > limit) return false;
    out.append(part);
    return true;
  });
  if (decoded != BlockDecoded::Whole) out.resize(begin);
  return decoded;
}

}  // namespace zip
