// bzip2 decoded a block at a time on several threads gives what one decoder gives: the same
// bytes, and on a damaged stream the same error after the same bytes.

#include "agent/zip/bzip2_blocks.hpp"

#include "agent/zip/bzip2_block.hpp"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/patterned_bytes.hpp"

namespace {

using zip::Bzip2Decoding;

// A compressed stream handed out `piece` bytes at a time.
class Pieces : public zip::Source {
 public:
  Pieces(const std::string& bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  Result<std::string_view> next() override {
    std::string_view part = std::string_view(bytes_).substr(at_, piece_);
    at_ += part.size();
    return part;
  }

 private:
  const std::string& bytes_;
  std::size_t piece_, at_ = 0;
};

std::string compressed(const std::string& data, int level) {
  std::string out(data.size() + data.size() / 50 + 1024, '\0');
  auto size = static_cast<unsigned>(out.size());
  int status = BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                                        static_cast<unsigned>(data.size()), level, 0, 0);
  EXPECT_EQ(status, BZ_OK);
  out.resize(size);
  return out;
}

// What a decoder wrote, and its error if it failed.
struct Outcome {
  std::string output;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

template <typename Decode>
Outcome run(const std::string& stream, std::size_t piece, Decode decode) {
  Pieces in(stream, piece);
  Outcome outcome;
  auto result = decode(in, [&](std::string_view part) -> Result<void> {
    outcome.output.append(part);
    return {};
  });
  if (!result) outcome.error = result.error().render();
  return outcome;
}

Outcome single(const std::string& stream) {
  return run(stream, 1 << 20, [](zip::Source& in, const zip::ByteSink& out) {
    return zip::decode_bzip2_stream(in, out);
  });
}

Outcome blocks(const std::string& stream, std::size_t piece, Bzip2Decoding how) {
  return run(stream, piece, [&](zip::Source& in, const zip::ByteSink& out) {
    return zip::decode_bzip2_blocks(in, out, how);
  });
}

// Where a 48-bit mark turns up in the stream, in bits.
std::vector<std::uint64_t> marks_of(const std::string& stream, std::uint64_t mark) {
  std::vector<std::uint64_t> marks;
  std::uint64_t window = 0;
  for (std::uint64_t bit = 0; bit < stream.size() * 8; ++bit) {
    window = window << 1 | ((static_cast<unsigned char>(stream[bit / 8]) >> (7 - bit % 8)) & 1);
    if (bit >= 47 && (window & 0xFFFFFFFFFFFF) == mark) marks.push_back(bit - 47);
  }
  return marks;
}
std::vector<std::uint64_t> block_marks(const std::string& stream) {
  return marks_of(stream, 0x314159265359);
}

void flip_bit(std::string& stream, std::uint64_t bit) {
  stream[bit / 8] = static_cast<char>(stream[bit / 8] ^ (0x80 >> (bit % 8)));
}

// Data of every kind a bundle holds: text, bytes that do not compress, long runs.
std::string mixed(std::size_t size) {
  std::string data;
  for (int i = 0; data.size() < size; ++i) {
    data += "line " + std::to_string(i) + " of the text beside the binaries\n";
    if (i % 64 == 0) data += testing_support::patterned_bytes(4096, i);
    if (i % 512 == 0) data += std::string(3000, 'z');
  }
  data.resize(size);
  return data;
}

// Each block through our own decoder alone, not libbz2 behind it: what the encoder wrote.
TEST(Bzip2Block, DecodesWhatTheEncoderWrote) {
  auto runs = [](std::initializer_list<std::size_t> lengths) {
    std::string data;
    char byte = 'a';
    for (std::size_t length : lengths) data += std::string(length, byte++) + "|";
    return data;
  };
  std::string every_byte;
  for (int i = 0; i < 4096; ++i) every_byte.push_back(static_cast<char>(i * 7 % 256));
  struct Case {
    const char* why;
    std::string data;
    int level;
  } cases[] = {
      {"one byte", "x", 9},
      {"a single byte value: the smallest alphabet", std::string(1000, 'q'), 9},
      {"runs about the first step's four and its count's 255",
       runs({1, 3, 4, 5, 8, 255, 258, 259, 260, 1000}), 9},
      {"every byte value", every_byte, 9},
      {"bytes that do not compress", testing_support::patterned_bytes(300'000, 3), 1},
      {"text and binaries over blocks of 100 kB", mixed(700'000), 1},
      {"a block of 900 kB", mixed(899'000), 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string stream = compressed(c.data, c.level);
    std::vector<std::uint64_t> starts = block_marks(stream);
    std::vector<std::uint64_t> ends = marks_of(stream, 0x177245385090);
    ASSERT_FALSE(starts.empty());
    ASSERT_FALSE(ends.empty());
    starts.push_back(ends.back());
    std::string padded = stream + std::string(zip::kBlockReadAhead + 1, '\0');
    std::string out;
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
      ASSERT_EQ(zip::decode_block(padded, starts[i], starts[i + 1], stream[3], 64 << 20, out),
                zip::BlockDecoded::Whole)
          << "block " << i;
    }
    EXPECT_TRUE(out == c.data) << out.size() << " of " << c.data.size();
    // The same block told to end one bit early or late is no block.
    std::string none;
    EXPECT_EQ(zip::decode_block(padded, starts[0], starts[1] - 1, stream[3], 64 << 20, none),
              zip::BlockDecoded::Refused);
    EXPECT_EQ(zip::decode_block(padded, starts[0], starts[1] + 1, stream[3], 64 << 20, none),
              zip::BlockDecoded::Refused);
    EXPECT_EQ(none, "");
  }
}

TEST(Bzip2Blocks, WhatOneDecoderGives) {
  struct Case {
    const char* why;
    std::string data;
    int level;
  } cases[] = {
      {"an empty stream: its end mark alone", "", 9},
      {"one block, decoded without starting any thread", "one short text\n", 9},
      {"many blocks of 100 kB", mixed(1'500'000), 1},
      {"blocks of 900 kB", mixed(3'000'000), 9},
      {"blocks whose runs yield more than is held for their turn", std::string(12 << 20, '\0'), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string stream = compressed(c.data, c.level);
    for (unsigned threads : {1u, 2u, 4u}) {
      for (std::size_t piece :
           {std::size_t{1}, std::size_t{7}, std::size_t{65536}, stream.size()}) {
        if (piece == 1 && stream.size() > 100'000) continue;  // slow, and no different
        SCOPED_TRACE(std::to_string(threads) + " threads, pieces of " + std::to_string(piece));
        Outcome outcome = blocks(stream, std::max<std::size_t>(piece, 1), {threads, {}});
        EXPECT_EQ(outcome.error, "");
        EXPECT_TRUE(outcome.output == c.data) << outcome.output.size() << " of " << c.data.size();
      }
    }
  }
}

TEST(Bzip2Blocks, ADamagedStreamFailsAsWithOneDecoder) {
  const std::string data = mixed(800'000);
  const std::string good = compressed(data, 1);
  const std::vector<std::uint64_t> marks = block_marks(good);
  ASSERT_GE(marks.size(), 5u);
  const std::vector<std::uint64_t> ends = marks_of(good, 0x177245385090);
  ASSERT_FALSE(ends.empty());
  auto flipped = [&](std::uint64_t bit) {
    std::string s = good;
    flip_bit(s, bit);
    return s;
  };
  struct Case {
    const char* why;
    std::string stream;
  } cases[] = {
      {"a block's CRC", flipped(marks[2] + 48 + 5)},
      {"the stream's CRC", flipped(ends.back() + 48 + 5)},
      {"a block marked randomised (what only old encoders wrote)", flipped(marks[1] + 48 + 32)},
      {"a bit flipped inside a block's data", flipped(marks[3] + 4000)},
      {"a bit flipped in a block's table of used bytes", flipped(marks[2] + 48 + 32 + 1 + 24 + 3)},
      {"a block mark written over a block's data",
       [&] {
         std::string s = good;
         std::size_t at = static_cast<std::size_t>(marks[1] / 8 + 2000);
         s.replace(at, 6, "\x31\x41\x59\x26\x53\x59");
         return s;
       }()},
      {"cut inside a block", good.substr(0, static_cast<std::size_t>(marks[3] / 8 + 777))},
      {"cut right after a block mark", good.substr(0, static_cast<std::size_t>(marks[2] / 8 + 6))},
      {"cut inside the stream's CRC", good.substr(0, good.size() - 3)},
      {"the header alone", good.substr(0, 4)},
      {"no stream at all", ""},
      {"another format's header", "BZx9" + good.substr(4)},
      {"a level that is none", "BZh0" + good.substr(4)},
      {"no block where the first belongs",
       good.substr(0, 4) + "garbage, and then" + good.substr(4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Outcome expected = single(c.stream);
    EXPECT_NE(expected.error, "") << "the case is a damaged stream";
    for (unsigned threads : {1u, 3u}) {
      Outcome outcome = blocks(c.stream, 65536, {threads, {}});
      EXPECT_EQ(outcome.error, expected.error) << threads << " threads";
      EXPECT_TRUE(outcome.output == expected.output)
          << threads << " threads: " << outcome.output.size() << " bytes, one decoder "
          << expected.output.size();
    }
  }
}

// Damage in any block, whatever the bit its mark starts at: the blocks before it are written,
// and from it on one decoder says what it says of the whole stream.
TEST(Bzip2Blocks, DamageInEachBlockInTurn) {
  const std::string data = mixed(2'000'000);
  const std::string good = compressed(data, 1);
  const std::vector<std::uint64_t> marks = block_marks(good);
  std::set<std::uint64_t> alignments;
  for (std::size_t i = 1; i < marks.size(); ++i) {
    alignments.insert(marks[i] % 8);
    SCOPED_TRACE("block " + std::to_string(i) + ", its mark at bit " + std::to_string(marks[i]));
    std::string cut = good.substr(0, static_cast<std::size_t>(marks[i] / 8 + 500));
    std::string flipped = good;
    flip_bit(flipped, marks[i] + 3000);
    for (const std::string& stream : {cut, flipped}) {
      Outcome expected = single(stream);
      ASSERT_NE(expected.error, "");
      EXPECT_EQ(blocks(stream, 65536, {2, {}}), expected);
    }
  }
  EXPECT_EQ(alignments.size(), 8u) << "marks at every bit of a byte";
}

// A block mark can turn up by chance inside compressed data; planted, such marks only cost a
// second try with the stretch to a later mark.
TEST(Bzip2Blocks, AMarkInsideABlockIsNoBlock) {
  const std::string data = mixed(1'200'000);
  const std::string stream = compressed(data, 1);
  const std::vector<std::uint64_t> marks = block_marks(stream);
  ASSERT_GE(marks.size(), 6u);
  struct Case {
    const char* why;
    std::vector<std::uint64_t> planted;
  } cases[] = {
      {"one, halfway through a block", {(marks[1] + marks[2]) / 2}},
      {"three in one block", {marks[2] + 1000, marks[2] + 5000, marks[2] + 90'000}},
      {"just after a block's mark, inside its header", {marks[3] + 50}},
      {"in the first and in the last block",
       {marks[0] + 12'345, marks.back() + 4321, stream.size() * 8 - 200}},
      {"one in every block",
       [&] {
         std::vector<std::uint64_t> all;
         for (std::uint64_t mark : marks) all.push_back(mark + 777);
         return all;
       }()},
      // More than are tried one by one: the rest of the stream goes to a single decoder, whose
      // check of the stream's CRC must see the blocks already written.
      {"five in one block, after others were written",
       {marks[3] + 1000, marks[3] + 2000, marks[3] + 3000, marks[3] + 4000, marks[3] + 5000}},
      {"five in the first block",
       {marks[0] + 100, marks[0] + 200, marks[0] + 300, marks[0] + 400, marks[0] + 500}},
      {"five in each of two blocks",
       {marks[1] + 100, marks[1] + 200, marks[1] + 300, marks[1] + 400, marks[1] + 500,
        marks[4] + 100, marks[4] + 200, marks[4] + 300, marks[4] + 400, marks[4] + 500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (unsigned threads : {1u, 4u}) {
      Outcome outcome = blocks(stream, 65536, {threads, c.planted});
      EXPECT_EQ(outcome.error, "") << threads << " threads";
      EXPECT_TRUE(outcome.output == data) << threads << " threads";
    }
  }
}

// Long runs: a block of zeros yields some 45 MB. Such blocks are checked whole on a worker and
// decoded once more in their turn, straight to the output: the same bytes, and no block's output
// held whole in memory.
TEST(Bzip2Blocks, BlocksOfLongRuns) {
  const std::string data(200 << 20, '\0');
  const std::string stream = compressed(data, 9);
  for (unsigned threads : {1u, 4u}) {
    Pieces in(stream, 65536);
    std::size_t produced = 0, largest_piece = 0;
    bool same = true;
    auto result = zip::decode_bzip2_blocks(in,
                                           [&](std::string_view part) -> Result<void> {
                                             same = same && part.find_first_not_of('\0') ==
                                                                std::string_view::npos;
                                             produced += part.size();
                                             largest_piece = std::max(largest_piece, part.size());
                                             return {};
                                           },
                                           {threads, {}});
    ASSERT_TRUE(result) << result.error().render();
    EXPECT_EQ(produced, data.size());
    EXPECT_TRUE(same);
    EXPECT_LE(largest_piece, std::size_t{4} << 20) << "handed on in pieces";
  }
  // With a chance mark inside one of them.
  const std::vector<std::uint64_t> marks = block_marks(stream);
  ASSERT_GE(marks.size(), 2u);
  Outcome outcome = blocks(stream, 65536, {4, {marks[1] + 200}});
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.output.size(), data.size());
}

}  // namespace
