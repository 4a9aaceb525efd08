#include "agent/zip/bzip2_blocks.hpp"

#include "agent/zip/bzip2_block.hpp"

#include <bzlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/platform.hpp"

namespace zip {
namespace {

constexpr std::uint64_t kBlockMark = 0x314159265359, kEndMark = 0x177245385090;
constexpr std::uint64_t kMarkMask = (std::uint64_t{1} << 48) - 1;
constexpr std::uint64_t kHeaderBits = 32;   // "BZh" and the level digit
constexpr std::uint64_t kTrailerBits = 80;  // the end mark and the stream's CRC
// The decoded bytes a block may hold in memory until its turn; one that yields more (long
// runs) is decoded again in its turn, straight to the output.
constexpr std::size_t kHeldOutput = 4 << 20;
// Where a block fails to decode, the longer stretches tried to the next marks: a chance mark
// inside a block is rare enough that two in one block never happen; beyond this the rest of
// the stream goes through a single decoder.
constexpr std::size_t kMergesTried = 4;
// No block is shorter than its mark, CRC, flag, origin and table of used bytes.
constexpr std::uint64_t kShortestBlockBits = 48 + 32 + 1 + 24 + 16;

Error invalid_data(int status) {
  return Error("invalid bzip2 data (error " + std::to_string(status) + ")");
}

// Bits are taken from the most significant end of each byte, as bzip2 writes them.
class BitWriter {
 public:
  void put(std::uint64_t value, unsigned count) {  // count at most 56
    for (unsigned i = count; i-- > 0;) {
      pending_ = static_cast<unsigned char>(pending_ << 1 | ((value >> i) & 1));
      if (++pending_count_ == 8) {
        bytes_.push_back(static_cast<char>(pending_));
        pending_ = 0;
        pending_count_ = 0;
      }
    }
  }
  // Bits [from, to) of `bytes`, with this writer on a byte boundary.
  void put_bits_of(std::string_view bytes, std::uint64_t from, std::uint64_t to) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t first = static_cast<std::size_t>(from >> 3);
    unsigned shift = static_cast<unsigned>(from & 7);
    std::size_t whole = static_cast<std::size_t>((to - from) >> 3);
    std::size_t at = bytes_.size();
    bytes_.resize(at + whole);
    for (std::size_t i = 0; i < whole; ++i) {
      unsigned value = in[first + i] << shift;
      if (shift != 0) value |= in[first + i + 1] >> (8 - shift);
      bytes_[at + i] = static_cast<char>(value);
    }
    for (std::uint64_t bit = from + (whole << 3); bit < to; ++bit)
      put((in[bit >> 3] >> (7 - (bit & 7))) & 1, 1);
  }
  std::string take() {
    if (pending_count_ > 0) put(0, 8 - pending_count_);
    return std::move(bytes_);
  }
  void reserve(std::size_t size) { bytes_.reserve(size); }

 private:
  std::string bytes_;
  unsigned char pending_ = 0;
  unsigned pending_count_ = 0;
};

std::uint64_t bits_at(std::string_view bytes, std::uint64_t from, unsigned count) {
  std::uint64_t value = 0;
  for (std::uint64_t bit = from; bit < from + count; ++bit)
    value = value << 1 | ((static_cast<unsigned char>(bytes[bit >> 3]) >> (7 - (bit & 7))) & 1);
  return value;
}

// A stream's first 32 bits: "BZh" and its level digit.
void put_stream_header(BitWriter& writer, char level) {
  writer.put(std::uint64_t{'B'} << 24 | std::uint64_t{'Z'} << 16 | std::uint64_t{'h'} << 8 |
                 static_cast<unsigned char>(level),
             kHeaderBits);
}

// A block alone as a stream: the header, the block, the end mark and, as the stream's CRC, the
// block's own (the combination of one CRC is that CRC).
std::string block_stream(std::string_view bytes, std::uint64_t from, std::uint64_t to, char level) {
  BitWriter writer;
  writer.reserve(static_cast<std::size_t>((to - from) / 8 + 16));
  put_stream_header(writer, level);
  writer.put_bits_of(bytes, from, to);
  writer.put(kEndMark, 48);
  writer.put(bits_at(bytes, from + 48, 32), 32);
  return writer.take();
}

enum class Decoded { Whole, Stopped, Failed };

// libbz2 over a stream held whole; `take` receives the output a piece at a time and returns
// false to stop.
Decoded run_decoder(const std::string& stream, const std::function<bool(std::string_view)>& take) {
  bz_stream decoder{};
  if (BZ2_bzDecompressInit(&decoder, 0, 0) != BZ_OK) return Decoded::Failed;
  std::unique_ptr<bz_stream, decltype(&BZ2_bzDecompressEnd)> guard(&decoder, BZ2_bzDecompressEnd);
  decoder.next_in = const_cast<char*>(stream.data());
  decoder.avail_in = static_cast<unsigned>(stream.size());
  std::string output(kPieceSize, '\0');
  for (;;) {
    decoder.next_out = output.data();
    decoder.avail_out = static_cast<unsigned>(output.size());
    int status = BZ2_bzDecompress(&decoder);
    std::size_t produced = output.size() - decoder.avail_out;
    if (produced > 0 && !take(std::string_view(output.data(), produced))) return Decoded::Stopped;
    if (status == BZ_STREAM_END) return Decoded::Whole;
    if (status != BZ_OK || (decoder.avail_in == 0 && produced == 0)) return Decoded::Failed;
  }
}

// libbz2 over a block's stream into `output`, as long as what it yields can be held: TooLarge
// for more than kHeldOutput.
enum class Held { Whole, TooLarge, Failed };
Held decode_held(const std::string& stream, std::string& output) {
  bool large = false;
  Decoded result = run_decoder(stream, [&](std::string_view part) {
    if (output.size() + part.size() > kHeldOutput) return !(large = true);
    output.append(part);
    return true;
  });
  if (result == Decoded::Whole) return Held::Whole;
  std::string().swap(output);
  return large ? Held::TooLarge : Held::Failed;
}

// A stretch between two marks, decoded on a worker as one block. One that yields more than can
// be held (long runs) is Large: its structure held to the next mark, so it is decoded again in
// its turn straight to the output, its CRC checked after its last byte, as a single decoder
// writes a block and then checks it.
struct Piece {
  enum class State { Waiting, Decoded, Large, TooLarge, Failed };
  std::uint64_t start = 0, end = 0;  // bits of the stream
  std::string bytes;                 // the stream's bytes from start / 8 to the end's byte
  char level = '9';
  bool submitted = false;
  State state = State::Waiting;  // guarded by the pool's lock until no longer Waiting
  std::string output;

  void decode() {
    if (end - start < kShortestBlockBits) {
      finished = State::Failed;
      return;
    }
    std::uint64_t offset = (start >> 3) << 3;
    switch (decode_block(bytes, start - offset, end - offset, level, kHeldOutput, output)) {
      case BlockDecoded::Whole:
        finished = State::Decoded;
        std::string().swap(bytes);
        return;
      case BlockDecoded::TooLarge:
        std::string().swap(output);
        finished = State::Large;  // its bytes kept for the decode in its turn
        return;
      case BlockDecoded::Refused:  // libbz2 says what it is
        break;
    }
    std::string stream = block_stream(bytes, start - offset, end - offset, level);
    std::string().swap(bytes);
    Held held = decode_held(stream, output);
    finished = held == Held::Whole      ? State::Decoded
               : held == Held::TooLarge ? State::TooLarge
                                        : State::Failed;
  }
  State finished = State::Waiting;  // set by decode(), published as `state`
};

// Workers that decode pieces in the order given.
class Workers {
 public:
  explicit Workers(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }
  ~Workers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  void submit(std::shared_ptr<Piece> piece) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(piece));
    }
    wake_.notify_one();
  }
  Piece::State wait(const Piece& piece) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return piece.state != Piece::State::Waiting; });
    return piece.state;
  }

 private:
  void work() {
    for (;;) {
      std::shared_ptr<Piece> piece;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        piece = std::move(queue_.front());
        queue_.pop_front();
      }
      piece->decode();
      {
        std::lock_guard lock(mutex_);
        piece->state = piece->finished;
      }
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<std::shared_ptr<Piece>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// For each value of a byte, the (mark, shift) pairs whose mark could hold it as the byte before
// the latest: bit 0–7 the block mark shifted by 0–7, bits 8–15 the end mark.
constexpr std::array<std::uint16_t, 256> kMarkBytes = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned shift = 0; shift < 8; ++shift) {
    table[(kBlockMark >> (8 - shift)) & 0xFF] |= static_cast<std::uint16_t>(1u << shift);
    table[(kEndMark >> (8 - shift)) & 0xFF] |= static_cast<std::uint16_t>(1u << (8 + shift));
  }
  return table;
}();

// A small whole block of a length in bits modulo 8 and a CRC both chosen, with what it decodes
// to: put before the rest of a stream, it keeps that rest on the bit alignment it had, so a
// single decoder reads the very bits it would have read from the stream's start; and as its
// CRC is the combination of the blocks already written, the stream's own CRC at the end still
// checks what the single decoder combines (the leading block's, then the rest's).
struct LeadingBlock {
  std::string bits;          // the block's bytes, from its mark on
  std::uint64_t length = 0;  // in bits
  std::string decodes_to;
};

constexpr std::uint32_t kCrcPolynomial = 0x04C11DB7;

// bzip2's CRC register after `data`, from `crc` on (no final inversion).
std::uint32_t crc_register(std::uint32_t crc, std::string_view data) {
  for (char c : data) {
    crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 24;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80000000u) ? (crc << 1) ^ kCrcPolynomial : crc << 1;
  }
  return crc;
}

// Four bytes that, after `data`, make its CRC `wanted`: the register's 32 steps undone from the
// wanted one give what the four must turn the register into.
std::string crc_forcing_bytes(std::string_view data, std::uint32_t wanted) {
  std::uint32_t reg = ~wanted;
  for (int step = 0; step < 32; ++step)
    reg = (reg & 1) ? ((reg ^ kCrcPolynomial) >> 1) | 0x80000000u : reg >> 1;
  std::uint32_t word = reg ^ crc_register(0xFFFFFFFFu, data);
  return {static_cast<char>(word >> 24), static_cast<char>(word >> 16),
          static_cast<char>(word >> 8), static_cast<char>(word)};
}

std::optional<LeadingBlock> leading_block(unsigned alignment, std::uint32_t crc) {
  for (int n = 1; n <= 400; ++n) {
    std::string data;
    for (int i = 0; i < n; ++i) data.push_back(static_cast<char>('a' + (i * i + n) % 7));
    data += crc_forcing_bytes(data, crc);
    std::string stream(data.size() + 600, '\0');
    auto size = static_cast<unsigned>(stream.size());
    if (BZ2_bzBuffToBuffCompress(stream.data(), &size, data.data(),
                                 static_cast<unsigned>(data.size()), 1, 0, 0) != BZ_OK)
      continue;
    stream.resize(size);
    // One block, then the end mark: find where that starts.
    std::uint64_t end = 0;
    for (std::uint64_t bit = kHeaderBits + 48; bit + 48 <= size * 8ull; ++bit) {
      if (bits_at(stream, bit, 48) == kEndMark) end = bit;
    }
    if (end == 0 || (end - kHeaderBits) % 8 != alignment) continue;
    if (bits_at(stream, kHeaderBits + 48, 32) != crc) continue;
    BitWriter writer;
    writer.put_bits_of(stream, kHeaderBits, end);
    return LeadingBlock{writer.take(), end - kHeaderBits, data};
  }
  return std::nullopt;
}

// A stream as a single decoder takes it over: bytes made for it, then what was read and kept,
// then the rest of the input.
class StreamOnward : public Source {
 public:
  StreamOnward(std::string made, std::string_view held, Source& rest, bool rest_ended)
      : made_(std::move(made)), held_(held), rest_(rest), ended_(rest_ended) {}
  Result<std::string_view> next() override {
    if (!made_given_) {
      made_given_ = true;
      if (!made_.empty()) return std::string_view(made_);
    }
    if (!held_.empty()) return std::exchange(held_, std::string_view());
    if (ended_) return std::string_view();
    auto piece = rest_.next();
    if (piece && piece->empty()) ended_ = true;
    return piece;
  }

 private:
  std::string made_;
  bool made_given_ = false;
  std::string_view held_;
  Source& rest_;
  bool ended_;
};

// The start of a stream of its own for the rest of one from bit `from` of `held` on: the
// header, a leading block of the right length, and the bits of the byte `from` is in; the bytes
// after that follow as they are, on the alignment they had.
std::string stream_head(char level, std::string_view held, std::uint64_t from,
                        const LeadingBlock& leading) {
  BitWriter writer;
  put_stream_header(writer, level);
  writer.put_bits_of(leading.bits, 0, leading.length);
  std::uint64_t byte_end = std::min(((from >> 3) + 1) << 3, std::uint64_t{held.size()} * 8);
  if (from < byte_end) writer.put_bits_of(held, from, byte_end);
  return writer.take();
}

class BlockDecoder {
 public:
  BlockDecoder(Source& in, const ByteSink& out, const Bzip2Decoding& how)
      : in_(in), out_(out), how_(how), planted_(how.planted_marks) {
    std::sort(planted_.begin(), planted_.end());
  }

  Result<void> run() {
    while (held_.size() < 4 && !input_ended_) {
      if (auto fed = feed(); !fed) return fed;
    }
    if (level_ == 0) return single_decoder_from(0);
    while (marks_.empty() && !input_ended_ && scanned_bits_ < kHeaderBits + 48) {
      if (auto fed = feed(); !fed) return fed;
    }
    if (marks_.empty() || marks_.front().bit != kHeaderBits) return single_decoder_from(0);

    for (;;) {
      const Mark head = marks_.front();  // at `at_`
      if (head.end) {
        while (!holds(at_ + kTrailerBits) && !input_ended_) {
          if (auto fed = feed(); !fed) return fed;
        }
        if (!holds(at_ + kTrailerBits)) return single_decoder_from(at_);
        if (bits(at_ + 48, 32) != combined_crc_) return fail(invalid_data(BZ_DATA_ERROR));
        return {};
      }
      if (auto ahead = read_ahead(); !ahead) return ahead;
      while (marks_.size() < 2 && !input_ended_ && scanned_bits_ - at_ <= longest_block_bits_) {
        if (auto fed = feed(); !fed) return fed;
      }
      bool decoded = false;
      if (!pieces_.empty() && pieces_.front()->start == at_) {
        std::shared_ptr<Piece> piece = pieces_.front();
        Piece::State state = piece->submitted ? workers_->wait(*piece) : Piece::State::TooLarge;
        if (state == Piece::State::Decoded) {
          if (auto written = write(piece->output); !written) return written;
          advance(piece->end);
          decoded = true;
        } else if (state == Piece::State::Large) {
          // A block to the next mark: decoded once more, straight to the output.
          std::uint64_t offset = (piece->start >> 3) << 3;
          if (auto written = stream_block(piece->bytes, piece->start - offset, piece->end - offset);
              !written)
            return written;
          advance(piece->end);
          decoded = true;
        } else if (state == Piece::State::TooLarge) {
          auto here = decode_here(piece->end);
          if (!here) return pass_on(here);
          decoded = *here;
        }
      }
      // A mark by chance inside the block: the stretch to a later mark is the block.
      for (std::size_t next = 2; !decoded && next < 2 + kMergesTried; ++next) {
        while (marks_.size() <= next && !input_ended_ &&
               scanned_bits_ - at_ <= longest_block_bits_) {
          if (auto fed = feed(); !fed) return fed;
        }
        if (marks_.size() <= next || marks_[next].bit - at_ > longest_block_bits_) break;
        auto here = decode_here(marks_[next].bit);
        if (!here) return pass_on(here);
        decoded = *here;
      }
      if (!decoded) return single_decoder_from(at_);
    }
  }

 private:
  struct Mark {
    std::uint64_t bit;
    bool end;
  };

  bool holds(std::uint64_t bit) const { return bit <= (held_from_ + held_.size()) * 8; }
  std::uint64_t bits(std::uint64_t from, unsigned count) const {
    return bits_at(held_, from - held_from_ * 8, count);
  }

  // Reads one piece of input and finds the marks in it.
  Result<void> feed() {
    auto piece = in_.next();
    if (!piece) return pass_on(piece);
    if (piece->empty()) {
      input_ended_ = true;
      return {};
    }
    held_.append(*piece);
    if (level_ == 0 && held_.size() >= 4 && held_.compare(0, 3, "BZh") == 0 && held_[3] >= '1' &&
        held_[3] <= '9') {
      level_ = held_[3];
      // The most a block can take: each of its symbols at most 20 bits, and its tables.
      longest_block_bits_ = (static_cast<std::uint64_t>(level_ - '0') * 250'000 + 65'536) * 8;
    }
    if (level_ == 0) return {};  // a stream that is none: a single decoder says why
    for (auto i = static_cast<std::size_t>(scanned_bits_ / 8 - held_from_); i < held_.size(); ++i)
      scan_byte(static_cast<unsigned char>(held_[i]));
    return {};
  }

  void scan_byte(unsigned char byte) {
    register_ = register_ << 8 | byte;
    scanned_bits_ += 8;
    if (scanned_bits_ >= 16) {
      std::uint16_t candidates = kMarkBytes[(register_ >> 8) & 0xFF];
      // From the largest shift down: the marks' starts in ascending order.
      for (unsigned shift = 8; candidates != 0 && shift-- > 0;) {
        bool block = candidates & (1u << shift), end = candidates & (1u << (8 + shift));
        if (!block && !end) continue;
        if (scanned_bits_ < 48 + shift) continue;
        std::uint64_t value = (register_ >> shift) & kMarkMask;
        std::uint64_t start = scanned_bits_ - shift - 48;
        if (start < kHeaderBits) continue;
        if ((block && value == kBlockMark) || (end && value == kEndMark))
          add_mark(start, value == kEndMark);
      }
    }
    if (scanned_bits_ >= 48 + kHeaderBits) plant_up_to(scanned_bits_ - 48);
  }

  void plant_up_to(std::uint64_t bit) {
    while (next_planted_ < planted_.size() && planted_[next_planted_] <= bit) {
      std::uint64_t planted = planted_[next_planted_++];
      if (planted >= kHeaderBits) add_mark(planted, false);
    }
  }

  void add_mark(std::uint64_t bit, bool end) {
    plant_up_to(bit - 1);
    if (!marks_.empty() && marks_.back().bit >= bit) return;
    if (!marks_.empty() && !marks_.back().end && bit - marks_.back().bit <= longest_block_bits_)
      cut(marks_.back().bit, bit, end);
    marks_.push_back({bit, end});
  }

  // The stretch from one mark to the next, handed to a worker; a stream of one block is
  // decoded here in its turn instead, without starting any.
  void cut(std::uint64_t from, std::uint64_t to, bool ends_stream) {
    auto piece = std::make_shared<Piece>();
    piece->start = from;
    piece->end = to;
    piece->level = level_;
    std::size_t first = static_cast<std::size_t>((from >> 3) - held_from_);
    std::size_t last = static_cast<std::size_t>(((to + 7) >> 3) - held_from_);
    piece->bytes.reserve(last - first + kBlockReadAhead + 1);
    piece->bytes.assign(held_, first, last - first);
    piece->bytes.append(kBlockReadAhead + 1, '\0');
    pieces_.push_back(piece);
    if (ends_stream && from == kHeaderBits && !workers_) return;
    if (!workers_) workers_ = std::make_unique<Workers>(std::max(1u, how_.threads));
    piece->submitted = true;
    workers_->submit(std::move(piece));
  }

  // Reads on while few pieces are in hand, but never past a stream's end or a stretch longer
  // than any block.
  Result<void> read_ahead() {
    const std::size_t enough = std::max(1u, how_.threads) + 2;
    while (!input_ended_ && pieces_.size() < enough) {
      const Mark& last = marks_.back();
      if (last.end && holds(last.bit + kTrailerBits)) break;
      if (scanned_bits_ - last.bit > longest_block_bits_) break;
      if (auto fed = feed(); !fed) return fed;
    }
    return {};
  }

  // Writes the block of `bytes` from bit `from` to `to`, whose structure held to there, as it is
  // decoded: a CRC that then fails is a damaged block, after its bytes, as with one decoder.
  Result<void> stream_block(std::string_view bytes, std::uint64_t from, std::uint64_t to) {
    std::optional<Error> failed;
    BlockDecoded decoded = decode_block_to(bytes, from, to, level_, [&](std::string_view part) {
      auto written = out_(part);
      if (!written) failed = std::move(written).error();
      return !failed;
    });
    if (failed) return fail(std::move(*failed));
    if (decoded != BlockDecoded::Whole) return fail(invalid_data(BZ_DATA_ERROR));
    return {};
  }

  // Decodes the stretch from `at_` to `to` here: true when it is a block, then written.
  Result<bool> decode_here(std::uint64_t to) {
    if (to - at_ < kShortestBlockBits) return false;
    std::uint64_t offset = (at_ >> 3) << 3;
    std::size_t first = static_cast<std::size_t>((at_ >> 3) - held_from_);
    std::size_t length = static_cast<std::size_t>(((to + 7) >> 3) - (at_ >> 3));
    std::string_view bytes = std::string_view(held_).substr(first, length);
    // Ours first, with the bytes it reads ahead; what it refuses goes to libbz2 below.
    {
      std::string padded(bytes);
      padded.append(kBlockReadAhead + 1, '\0');
      std::string output;
      switch (decode_block(padded, at_ - offset, to - offset, level_, kHeldOutput, output)) {
        case BlockDecoded::Whole:
          if (auto written = write(output); !written) return pass_on(written);
          advance(to);
          return true;
        case BlockDecoded::TooLarge:
          if (auto written = stream_block(padded, at_ - offset, to - offset); !written)
            return pass_on(written);
          advance(to);
          return true;
        case BlockDecoded::Refused:
          break;
      }
    }
    std::string stream = block_stream(bytes, at_ - offset, to - offset, level_);
    std::string output;
    Held held = decode_held(stream, output);
    if (held == Held::Whole) {
      if (auto written = write(output); !written) return pass_on(written);
      advance(to);
      return true;
    }
    if (held == Held::Failed) return false;
    // Too much to hold: checked whole first, then decoded again into the output.
    if (run_decoder(stream, [](std::string_view) { return true; }) != Decoded::Whole) return false;
    std::optional<Error> failed;
    run_decoder(stream, [&](std::string_view part) {
      auto written = out_(part);
      if (!written) failed = std::move(written).error();
      return !failed;
    });
    if (failed) return fail(std::move(*failed));
    advance(to);
    return true;
  }

  Result<void> write(std::string_view output) {
    for (std::size_t at = 0; at < output.size(); at += kPieceSize) {
      if (auto written = out_(output.substr(at, kPieceSize)); !written) return written;
    }
    return {};
  }

  // The block from `at_` is written: on to the mark at `to`.
  void advance(std::uint64_t to) {
    combined_crc_ = std::rotl(combined_crc_, 1) ^ static_cast<std::uint32_t>(bits(at_ + 48, 32));
    at_ = to;
    while (!marks_.empty() && marks_.front().bit < at_) marks_.pop_front();
    while (!pieces_.empty() && pieces_.front()->start < at_) pieces_.pop_front();
    std::size_t done = static_cast<std::size_t>((at_ >> 3) - held_from_);
    if (done >= (4u << 20) && done * 2 >= held_.size()) {
      held_.erase(0, done);
      held_from_ += done;
    }
  }

  // The rest of the stream from `bit` through one decoder, as a single decoder would have
  // taken it from there.
  Result<void> single_decoder_from(std::uint64_t bit) {
    workers_.reset();
    pieces_.clear();
    if (bit == 0) {
      StreamOnward rest("", held_, in_, input_ended_);
      return decode_bzip2_stream(rest, out_);
    }
    auto leading = leading_block(static_cast<unsigned>(bit % 8), combined_crc_);
    if (!leading) return fail("no leading block for the rest of the bzip2 stream");
    std::uint64_t from = bit - held_from_ * 8;
    std::size_t after = std::min(static_cast<std::size_t>(from >> 3) + 1, held_.size());
    StreamOnward rest(stream_head(level_, held_, from, *leading),
                      std::string_view(held_).substr(after), in_, input_ended_);
    std::size_t skip = leading->decodes_to.size();
    return decode_bzip2_stream(rest, [&](std::string_view part) -> Result<void> {
      std::size_t skipped = std::min(skip, part.size());
      skip -= skipped;
      part.remove_prefix(skipped);
      return part.empty() ? Result<void>() : out_(part);
    });
  }

  Source& in_;
  const ByteSink& out_;
  const Bzip2Decoding& how_;
  std::vector<std::uint64_t> planted_;
  std::size_t next_planted_ = 0;
  std::string held_;             // the stream's bytes from held_from_ on
  std::uint64_t held_from_ = 0;  // in bytes
  std::uint64_t register_ = 0, scanned_bits_ = 0;
  bool input_ended_ = false;
  char level_ = 0;
  std::uint64_t longest_block_bits_ = 0;
  std::deque<Mark> marks_;  // from at_ on
  std::deque<std::shared_ptr<Piece>> pieces_;
  std::uint64_t at_ = kHeaderBits;  // where the next block starts
  std::uint32_t combined_crc_ = 0;
  std::unique_ptr<Workers> workers_;
};

}  // namespace

unsigned bzip2_threads() { return std::clamp(platform::usable_processors(), 1u, 8u); }

Result<void> decode_bzip2_blocks(Source& in, const ByteSink& out, const Bzip2Decoding& how) {
  BlockDecoder decoder(in, out, how);
  return decoder.run();
}

}  // namespace zip
