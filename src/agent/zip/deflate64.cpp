// Deflate64 ("enhanced deflate"), which no Debian library decodes: deflate with a 64 KiB
// window, length code 285 taking 16 extra bits, and distance codes 30 and 31.

#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "agent/zip/decoders.hpp"

namespace zip {
namespace {

constexpr std::size_t kWindow = 65536;
constexpr std::size_t kLongestMatch = 65538;  // 3 + 65535
constexpr std::size_t kFlushAt = kWindow + kPieceSize;
// Leaves room for one longest match that starts just below kFlushAt, so put() and copy() can write
// first and test afterwards.
constexpr std::size_t kBufferSize = kFlushAt + kLongestMatch;
constexpr int kFastBits = 10;

// Indexed by length symbol minus 257. Symbol 266 has index 9: base 13 and one extra bit, so 13 or
// 14. Symbol 285 adds 16 bits to 3, which reaches 65538.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// The last code reaches 49153 + 16383 = 65536, exactly the window.
constexpr std::uint32_t kDistanceBase[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                             17,   25,   33,   49,    65,    97,    129,   193,
                                             257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                             4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistanceExtra[32] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                             4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                             10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// A canonical Huffman code: a table for short codes, the canonical walk for the rest.
struct Huffman {
  // Codes per length; slot 0 counts the symbols that have no code.
  std::uint16_t count[16] = {};
  // The symbols ordered by code length, and by value within one length.
  std::uint16_t symbol[320] = {};
  // Nine bits hold any symbol below 320. An entry of 0 also stands for a bit pattern that no code
  // uses.
  std::uint16_t fast[1 << kFastBits] = {};  // (length << 9) | symbol; 0 when longer

  // Expects lengths of 0 to 15 and at most 320 symbols. Lengths 2, 1, 2 for symbols 0, 1, 2 give
  // the order 1, 0, 2 and the codes 10, 0, 11.
  bool build(const std::uint8_t* lengths, int symbols) {
    std::memset(count, 0, sizeof count);
    std::memset(fast, 0, sizeof fast);
    for (int s = 0; s < symbols; ++s) ++count[lengths[s]];
    int left = 1;
    for (int length = 1; length < 16; ++length) {
      left = (left << 1) - count[length];
      // Three codes of length 1 give 2 - 3 = -1. Codes left over are accepted, even a set with no
      // codes at all; decode() fails if the data uses an unassigned one.
      if (left < 0) return false;  // over-subscribed
    }
    std::uint16_t offset[16] = {};
    for (int length = 1; length < 15; ++length) offset[length + 1] = offset[length] + count[length];
    for (int s = 0; s < symbols; ++s) {
      if (lengths[s] != 0) symbol[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
    }
    // Fill the fast table with the bit-reversed codes (deflate sends codes from their top bit).
    unsigned code = 0;
    int index = 0;
    for (int length = 1; length <= kFastBits; ++length) {
      for (int k = 0; k < count[length]; ++k, ++code, ++index) {
        unsigned reversed = 0;
        for (int bit = 0; bit < length; ++bit)
          reversed |= ((code >> bit) & 1u) << (length - 1 - bit);
        // Every index whose low bits match the code gets the entry, whatever bits follow it. Code
        // 10 reversed is 01, which fills slots 1, 5, 9 and so on up to 1021.
        for (unsigned fill = reversed; fill < (1u << kFastBits); fill += 1u << length) {
          fast[fill] = static_cast<std::uint16_t>((length << 9) | symbol[index]);
        }
      }
      code <<= 1;
    }
    return true;
  }
};

// Decodes one stream per object. Helpers report failure as false or -1 and leave the cause in
// error_, which run() turns into the result. The source and the sink are held by reference and
// must outlive it.
class Inflater64 {
 public:
  Inflater64(Source& in, const ByteSink& out)
      : in_(in), out_(out), buffer_(new std::uint8_t[kBufferSize]) {}

  Result<void> run() {
    bool last = false;
    while (!last) {
      last = bits(1) != 0;
      unsigned type = bits(2);
      bool ok = type == 0   ? stored()
                : type == 1 ? fixed()
                : type == 2 ? dynamic()
                            : fault("invalid block type");
      if (ok && overran()) ok = fault("compressed data ends too early");
      // failed() also catches source errors whose return value was dropped on the way, as in
      // peek().
      if (!ok || failed()) return fail(take_error());
    }
    if (auto flushed = flush(true); !flushed) return flushed;
    return {};
  }

 private:
  // --- bits ---
  bool refill() {
    // Stops at 57 to 64 bits, so a further byte fits whenever the loop runs and any request made
    // here is covered.
    while (bit_count_ <= 56) {
      if (at_ == piece_.size()) {
        if (!exhausted_) {
          auto piece = in_.next();
          if (!piece) return fault(std::move(piece).error());
          piece_ = *piece;
          at_ = 0;
          if (piece_.empty()) exhausted_ = true;
          // Goes round again because the new piece may be the empty one that marks the end.
          continue;
        }
        // Past the end: zeros, counted, so that using them is caught as a cut-short stream.
        padding_bits_ += 8;
        bit_count_ += 8;
        continue;
      }
      bit_buffer_ |= std::uint64_t(static_cast<unsigned char>(piece_[at_++])) << bit_count_;
      bit_count_ += 8;
    }
    return true;
  }
  unsigned peek(int count) {
    // A failed refill is not reported here: the error stays in error_ for callers to find with
    // failed().
    if (bit_count_ < count) refill();
    return static_cast<unsigned>(bit_buffer_ & ((std::uint64_t(1) << count) - 1));
  }
  void drop(int count) {
    bit_buffer_ >>= count;
    bit_count_ -= count;
  }
  unsigned bits(int count) {
    if (count == 0) return 0;
    unsigned value = peek(count);
    drop(count);
    return value;
  }
  // Padding lies behind the real bits, so reading ahead into it is harmless until it is dropped.
  // With 3 real bits and 56 of padding, dropping 3 leaves 56 and passes; dropping 4 leaves 55 and
  // is caught. Once true it stays true, as refills raise both counts alike.
  bool overran() const { return padding_bits_ > bit_count_; }

  int decode(const Huffman& code) {
    unsigned entry = code.fast[peek(kFastBits)];
    if (entry != 0) {
      drop(static_cast<int>(entry >> 9));
      return static_cast<int>(entry & 0x1FF);
    }
    int value = 0, first = 0, index = 0;
    // The walk takes one bit at a time, top bit first. `first` is the lowest code of the current
    // length and `index` its place in the symbol list, so value - first counts forward from there.
    for (int length = 1; length < 16; ++length) {
      value |= static_cast<int>(bits(1));
      int count = code.count[length];
      if (value - count < first) return code.symbol[index + (value - first)];
      index += count;
      first = (first + count) << 1;
      value <<= 1;
    }
    // Fifteen bits matched no code, which can happen when the lengths left codes unassigned.
    fault("invalid Huffman code");
    return -1;
  }

  // --- blocks ---
  bool stored() {
    // The buffer is loaded in whole bytes, so the remainder is what is left of the current byte:
    // with 61 bits held, 5 are dropped.
    drop(bit_count_ % 8);
    unsigned length = bits(16), complement = bits(16);
    if (length != (~complement & 0xFFFF)) return fault("invalid stored block length");
    for (unsigned i = 0; i < length; ++i) {
      // Bytes go through the bit buffer because refill() may already have taken the first of them
      // from the piece.
      if (!put(static_cast<std::uint8_t>(bits(8)))) return false;
    }
    return !overran() || fault("compressed data ends too early");
  }

  bool fixed() {
    // Built on first use and then shared by all streams; the language makes this initialisation
    // thread-safe.
    static const auto codes = [] {
      std::array<Huffman, 2> built;
      std::uint8_t lengths[288];
      std::memset(lengths, 8, 144);
      std::memset(lengths + 144, 9, 112);
      std::memset(lengths + 256, 7, 24);
      std::memset(lengths + 280, 8, 8);
      // Symbols 286 and 287 take part in building the code, but symbols() rejects them when they
      // occur.
      built[0].build(lengths, 288);
      std::memset(lengths, 5, 32);
      built[1].build(lengths, 32);
      return built;
    }();
    return symbols(codes[0], codes[1]);
  }

  bool dynamic() {
    // The counts reach at most 288 and 32, together the 320 places of `lengths`.
    int literal_count = static_cast<int>(bits(5)) + 257;
    int distance_count = static_cast<int>(bits(5)) + 1;
    int length_count = static_cast<int>(bits(4)) + 4;
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::uint8_t lengths[320] = {};
    for (int i = 0; i < length_count; ++i) lengths[kOrder[i]] = static_cast<std::uint8_t>(bits(3));
    Huffman length_code;
    if (!length_code.build(lengths, 19)) return fault("invalid code lengths");
    std::memset(lengths, 0, sizeof lengths);
    // Literal and distance lengths form one sequence, so a repeat may cross from the first set
    // into the second.
    for (int i = 0; i < literal_count + distance_count;) {
      int symbol = decode(length_code);
      if (symbol < 0 || overran()) return fault("invalid code lengths");
      if (symbol < 16) {
        lengths[i++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t repeated = 0;
      int times;
      if (symbol == 16) {
        if (i == 0) return fault("invalid code lengths");
        repeated = lengths[i - 1];
        times = 3 + static_cast<int>(bits(2));
      } else if (symbol == 17) {
        times = 3 + static_cast<int>(bits(3));
      } else {
        times = 11 + static_cast<int>(bits(7));
      }
      // Keeps a repeat of up to 138 zeros from writing past the announced lengths.
      if (i + times > literal_count + distance_count) return fault("invalid code lengths");
      while (times-- > 0) lengths[i++] = repeated;
    }
    // Without a code for symbol 256 the block could not end.
    if (lengths[256] == 0) return fault("no end-of-block code");
    Huffman literals, distances;
    if (!literals.build(lengths, literal_count) ||
        !distances.build(lengths + literal_count, distance_count)) {
      return fault("invalid Huffman code");
    }
    return symbols(literals, distances);
  }

  bool symbols(const Huffman& literals, const Huffman& distances) {
    for (;;) {
      int symbol = decode(literals);
      if (symbol < 0 || failed()) return false;
      // Checked before the symbol is used, so one made up from padding does not become output.
      if (overran()) return fault("compressed data ends too early");
      if (symbol < 256) {
        if (!put(static_cast<std::uint8_t>(symbol))) return false;
        continue;
      }
      if (symbol == 256) return true;
      symbol -= 257;
      if (symbol >= 29) return fault("invalid length code");
      std::size_t length = kLengthBase[symbol] + bits(kLengthExtra[symbol]);
      int distance_symbol = decode(distances);
      if (distance_symbol < 0) return false;
      if (distance_symbol >= 32) return fault("invalid distance code");
      std::size_t distance = kDistanceBase[distance_symbol] + bits(kDistanceExtra[distance_symbol]);
      // total_ counts all output so far, which stops a match from reaching back before the first
      // byte.
      if (distance > total_ || distance > kWindow) return fault("distance too far back");
      if (!copy(distance, length)) return false;
    }
  }

  // --- output: a 64 KiB history followed by what is not yet written out ---
  bool put(std::uint8_t byte) {
    // end_ is below kFlushAt on entry, since reaching it triggers a flush that moves it back to
    // kWindow.
    buffer_[end_++] = byte;
    ++total_;
    return end_ < kFlushAt || flushed();
  }
  bool copy(std::size_t distance, std::size_t length) {
    std::uint8_t* to = buffer_.get() + end_;
    const std::uint8_t* from = to - distance;
    if (distance >= length) {
      std::memcpy(to, from, length);
    } else {
      // The match overlaps its own output, so it has to be copied forwards byte by byte: distance
      // 1 and length 5 repeat the last byte five times.
      for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
    }
    end_ += length;
    total_ += length;
    return end_ < kFlushAt || flushed();
  }
  bool flushed() {
    auto done = flush(false);
    return done || fault(std::move(done).error());
  }
  // Writes the bytes from start_ to end_, then slides the last 64 KiB to the front as history for
  // later matches. With `all` set no data follows, so the slide is skipped.
  Result<void> flush(bool all) {
    if (end_ > start_) {
      auto written =
          out_(std::string_view(reinterpret_cast<char*>(buffer_.get()) + start_, end_ - start_));
      if (!written) return written;
    }
    start_ = end_;
    if (!all && end_ > kWindow) {
      std::memmove(buffer_.get(), buffer_.get() + end_ - kWindow, kWindow);
      // Moving both marks behind the history keeps it from being written out a second time.
      start_ = end_ = kWindow;
    }
    return {};
  }

  // --- errors ---
  bool fault(const char* message) {
    return fault(Error(std::string("invalid deflate64 data: ") + message));
  }
  bool fault(Error error) {
    // The first error is kept, as later ones tend to follow from it.
    if (!error_) error_ = std::move(error);
    return false;
  }
  bool failed() const { return error_.has_value(); }
  Error take_error() { return error_ ? std::move(*error_) : Error("invalid deflate64 data"); }

  Source& in_;
  const ByteSink& out_;
  // A view into the source's buffer; refill() asks for the next piece only after using this one
  // up.
  std::string_view piece_;
  std::size_t at_ = 0;
  bool exhausted_ = false;
  std::uint64_t bit_buffer_ = 0;
  int bit_count_ = 0;
  int padding_bits_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t start_ = 0, end_ = 0;
  // Not reset by a flush, unlike end_.
  std::uint64_t total_ = 0;
  std::optional<Error> error_;
};

}  // namespace

// The working buffer of 1179650 bytes lives on the heap for the length of this call.
Result<void> decode_deflate64(Source& in, const ByteSink& out) { return Inflater64(in, out).run(); }

}  // namespace zip
