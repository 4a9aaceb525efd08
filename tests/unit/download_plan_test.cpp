// The pure parts of a resumable download: which bytes are there, how the rest is shared among
// connections, what a server's range and a partial's record may say.

#include <gtest/gtest.h>

#include "agent/artifact/byte_ranges.hpp"
#include "agent/artifact/partial_record.hpp"
#include "agent/artifact/piece_plan.hpp"
#include "net/http_client.hpp"

namespace {

using Range = ByteRanges::Range;
constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * 1024;

// Adds the ranges in the order given, which the merge cases depend on: a range may arrive before,
// after or between those already kept.
ByteRanges ranges_of(std::initializer_list<Range> added) {
  ByteRanges ranges;
  for (const Range& range : added) ranges.add(range.begin, range.end);
  return ranges;
}

// The end of a range is exclusive, so {0, 5} and {5, 9} touch without sharing a byte and become
// {0, 9}. Whatever the order of adding, the kept ranges come out sorted and apart. Adding {1, 9}
// to {0, 2}, {4, 6} and {8, 10} swallows all three, since it starts inside the first and ends
// inside the last.
TEST(ByteRanges, AddedRangesMergeWhereTheyTouchOrOverlap) {
  struct Case {
    const char* why;
    std::initializer_list<Range> added;
    std::vector<Range> kept;
  } cases[] = {
      {"nothing", {}, {}},
      {"an empty range adds nothing", {{5, 5}}, {}},
      {"apart", {{10, 20}, {0, 5}}, {{0, 5}, {10, 20}}},
      {"touching on the right", {{0, 5}, {5, 9}}, {{0, 9}}},
      {"touching on the left", {{5, 9}, {0, 5}}, {{0, 9}}},
      {"inside another", {{0, 10}, {3, 4}}, {{0, 10}}},
      {"over several, filling the gaps", {{0, 2}, {4, 6}, {8, 10}, {1, 9}}, {{0, 10}}},
      {"bridging two", {{0, 2}, {3, 5}, {2, 3}}, {{0, 5}}},
      {"the same twice", {{7, 9}, {7, 9}}, {{7, 9}}},
  };
  for (const auto& c : cases) {
    ByteRanges ranges = ranges_of(c.added);
    EXPECT_EQ(ranges.ranges(), c.kept) << c.why;
  }
}

TEST(ByteRanges, PrefixTotalAndWhatIsMissing) {
  ByteRanges ranges = ranges_of({{0, 4}, {6, 8}, {12, 20}});
  // The prefix is the unbroken run from byte 0, here 4 bytes, while the total counts what lies
  // beyond the gaps too: 4 + 2 + 8 = 14.
  EXPECT_EQ(ranges.prefix_end(), 4u);
  EXPECT_EQ(ranges.total(), 14u);
  // The length asked about cuts off the answer. With 16 the last range already reaches past the
  // end, and with 24 the tail from 20 is missing as well.
  EXPECT_EQ(ranges.missing(16), (std::vector<Range>{{4, 6}, {8, 12}}));
  EXPECT_EQ(ranges.missing(24), (std::vector<Range>{{4, 6}, {8, 12}, {20, 24}}));
  EXPECT_FALSE(ranges.covers(20));
  EXPECT_EQ(ranges_of({{2, 4}}).prefix_end(), 0u) << "byte 0 missing";
  EXPECT_EQ(ByteRanges().missing(3), (std::vector<Range>{{0, 3}}));
  EXPECT_TRUE(ByteRanges().missing(0).empty());
  EXPECT_TRUE(ranges_of({{0, 9}}).covers(9));
  // The argument counts ranges, not bytes, and a count above what is there returns them all.
  EXPECT_EQ(ranges.first(2).ranges(), (std::vector<Range>{{0, 4}, {6, 8}}));
  EXPECT_EQ(ranges.first(9).ranges(), ranges.ranges());
}

// With several connections the size aims at four pieces for each: 64 MiB over 8 connections gives
// 64 / 32 = 2 MiB. The result is then held between kSmallestPiece and kLargestPiece.
TEST(PiecePlan, PiecesComeInOrderWithinTheirBounds) {
  EXPECT_EQ(piece_size_for(100 * kMiB, 1), UINT64_MAX) << "one connection: each gap whole";
  EXPECT_EQ(piece_size_for(1 * kMiB, 8), kSmallestPiece);
  EXPECT_EQ(piece_size_for(64 * kMiB, 8), 2 * kMiB);
  EXPECT_EQ(piece_size_for(100ull * 1024 * kMiB, 8), kLargestPiece);

  // Pieces do not reach across a gap's end, because the bytes between two gaps are already there.
  // The second gap is therefore a piece of its own, though it holds just 100 bytes.
  PieceQueue queue({{0, 3 * kMiB}, {5 * kMiB, 5 * kMiB + 100}}, kMiB);
  std::vector<Range> taken;
  while (auto piece = queue.take()) taken.push_back(*piece);
  EXPECT_EQ(taken,
            (std::vector<Range>{
                {0, kMiB}, {kMiB, 2 * kMiB}, {2 * kMiB, 3 * kMiB}, {5 * kMiB, 5 * kMiB + 100}}));
  EXPECT_TRUE(queue.empty());

  // A remainder too small for a request goes with the piece before it.
  PieceQueue ragged({{0, kMiB + 10}}, kMiB);
  EXPECT_EQ(*ragged.take(), (Range{0, kMiB + 10}));
  EXPECT_FALSE(ragged.take());
}

// The split point is the middle of what is left: of 10 to 14 MiB the idle connection gets the part
// from 12 MiB on. Below two smallest pieces nothing is split, since one half would be smaller than
// a piece may be.
TEST(PiecePlan, AnIdleConnectionTakesHalfOfTheLargestPieceLeft) {
  struct Case {
    const char* why;
    std::vector<PieceUnderWay> under_way;
    std::optional<std::pair<std::size_t, std::uint64_t>> split;
  } cases[] = {
      {"nothing under way", {}, std::nullopt},
      {"too little left anywhere", {{0, 2 * kSmallestPiece - 1}}, std::nullopt},
      {"exactly two smallest pieces left",
       {{0, 2 * kSmallestPiece}},
       std::pair{0u, kSmallestPiece}},
      {"the one with the most left",
       {{8 * kMiB, 10 * kMiB}, {10 * kMiB, 14 * kMiB}, {14 * kMiB, 15 * kMiB}},
       std::pair{1u, 12 * kMiB}},
      {"a finished piece is never split", {{4 * kMiB, 4 * kMiB}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto split = choose_split(c.under_way);
    // The presence must match before going on, because the block below reads both optionals after
    // testing just one.
    ASSERT_EQ(split.has_value(), c.split.has_value()) << c.why;
    if (split) {
      EXPECT_EQ(split->index, c.split->first) << c.why;
      EXPECT_EQ(split->at, c.split->second) << c.why;
    }
  }
}

// Unlike Range, the last byte of this header is inclusive, so 0-99/100 is a whole file and
// 0-100/100 points past its end. The total must be known, which rules out the star. Signs,
// trailing spaces and numbers of 2^64 or more are refused, while the unit may be in either case.
TEST(ContentRange, OnlyAWholeSatisfiedRangeParses) {
  struct Case {
    const char* text;
    std::optional<std::array<std::uint64_t, 3>> parsed;
  } cases[] = {
      {"bytes 0-99/100", std::array<std::uint64_t, 3>{0, 99, 100}},
      {"BYTES 5-5/6", std::array<std::uint64_t, 3>{5, 5, 6}},
      {"bytes 0-18446744073709551613/18446744073709551614",
       std::array<std::uint64_t, 3>{0, 18446744073709551613ull, 18446744073709551614ull}},
      {"bytes 0-99/*", std::nullopt},
      {"bytes */100", std::nullopt},
      {"bytes 10-5/100", std::nullopt},
      {"bytes 0-100/100", std::nullopt},
      {"bytes 0-99/100 ", std::nullopt},
      {"bytes -1-99/100", std::nullopt},
      {"bytes +1-99/100", std::nullopt},
      {"bytes 0-99/18446744073709551616", std::nullopt},
      {"items 0-99/100", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto range = parse_content_range(c.text);
    ASSERT_EQ(range.has_value(), c.parsed.has_value()) << c.text;
    if (range) {
      EXPECT_EQ(range->first, (*c.parsed)[0]);
      EXPECT_EQ(range->last, (*c.parsed)[1]);
      EXPECT_EQ(range->total, (*c.parsed)[2]);
    }
  }
}

// The record goes through its JSON text and back, so writer and reader are held to the same field
// names and types. The quotes belong to the validator's value and have to survive the escaping.
TEST(PartialRecord, WrittenAndReadBack) {
  PartialRecord record{"http://cdn.example/win.wim", std::string(64, 'a'), 10 * kMiB, "\"abc\"",
                       ranges_of({{0, kMiB}, {3 * kMiB, 4 * kMiB}})};
  auto read = parse_record(record_json(record));
  ASSERT_TRUE(read) << read.error().render();
  EXPECT_EQ(read->url, record.url);
  EXPECT_EQ(read->sha256, record.sha256);
  EXPECT_EQ(read->length, record.length);
  EXPECT_EQ(read->validator, record.validator);
  EXPECT_EQ(read->ranges.ranges(), record.ranges.ranges());

  record.sha256.clear();
  EXPECT_EQ(parse_record(record_json(record))->sha256, "") << "an unverified download";

  // More ranges than a record names: the first ones are kept, which claims less.
  ByteRanges many;
  // One-byte ranges with one-byte holes between them cannot merge, so the loop really leaves one
  // range more than a record may name.
  for (std::uint64_t i = 0; i <= kMostRecordedRanges; ++i) many.add(2 * i, 2 * i + 1);
  // The length has to lie beyond the last range, or the reader could refuse the record for a range
  // outside the file.
  record.length = 4 * kMostRecordedRanges;
  record.ranges = many;
  auto cut = parse_record(record_json(record));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->ranges.ranges().size(), kMostRecordedRanges);
  EXPECT_EQ(cut->ranges.ranges().front(), (Range{0, 1}));
}

// A record decides which bytes are not fetched again, so a range that cannot be true refuses the
// whole record instead of being dropped. Overlapping ranges are harmless, since adding them merges
// them.
TEST(PartialRecord, AnythingALaterPullCouldNotTrustIsRefused) {
  // The arguments are pasted in as raw JSON, which lets a case put a wrong type in a field. A
  // validator therefore brings its own JSON quotes, with the quotes of the ETag escaped inside
  // them.
  auto record = [](const std::string& length, const std::string& validator,
                   const std::string& ranges) {
    return R"({"url": "http://a/w.wim", "sha256": null, "length": )" + length +
           R"(, "validator": )" + validator + R"(, "ranges": )" + ranges + "}";
  };
  struct Case {
    const char* why;
    std::string text;
    const char* error;  // nullptr: read
  } cases[] = {
      {"a sound record", record("100", R"("\"v\"")", "[[0, 10], [20, 100]]"), nullptr},
      {"ranges that overlap are merged", record("100", R"("\"v\"")", "[[0, 10], [5, 20]]"),
       nullptr},
      {"a range past the end", record("100", R"("\"v\"")", "[[0, 101]]"),
       "`ranges` holds a range outside the file"},
      {"an empty range", record("100", R"("\"v\"")", "[[5, 5]]"),
       "`ranges` holds a range outside the file"},
      {"a range backwards", record("100", R"("\"v\"")", "[[9, 5]]"),
       "`ranges` holds a range outside the file"},
      {"a negative offset", record("100", R"("\"v\"")", "[[-1, 5]]"),
       "`ranges` holds something other than [begin, end]"},
      {"a range of three numbers", record("100", R"("\"v\"")", "[[0, 5, 9]]"),
       "`ranges` holds something other than [begin, end]"},
      {"a negative length", record("-100", R"("\"v\"")", "[]"), "`length` is not a whole number"},
      {"a fractional length", record("1.5", R"("\"v\"")", "[]"), "`length` is not a whole number"},
      {"a validator that would add a header", record("100", R"("\"v\"\r\nX-Evil: 1")", "[]"),
       "`validator` cannot be sent back"},
      {"no validator", record("100", R"("")", "[]"), "`validator` cannot be sent back"},
      {"ranges not a list", record("100", R"("\"v\"")", "{}"), "`ranges` is not a list"},
      {"not JSON", "{", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = parse_record(c.text);
    // The broken JSON also has no expected error: it must be refused, but the wording is the JSON
    // parser's and is not pinned here.
    if (c.error == nullptr && c.text != "{") {
      EXPECT_TRUE(parsed) << c.why << ": " << parsed.error().render();
    } else {
      ASSERT_FALSE(parsed) << c.why;
      if (c.error != nullptr) {
        EXPECT_EQ(parsed.error().render(), c.error) << c.why;
      }
    }
  }
  // Spaces after the value are valid JSON, so the size is the one thing wrong with this text.
  std::string huge = record("100", R"("\"v\"")", "[[0, 1]]") + std::string(kLargestRecord, ' ');
  EXPECT_FALSE(parse_record(huge));
  std::string too_many = "[";
  // These entries would all merge into the single range {0, 1}. The refusal shows that the limit
  // applies to the entries listed, not to what remains after merging.
  for (std::size_t i = 0; i <= kMostRecordedRanges; ++i) {
    too_many += (i ? "," : "") + std::string("[0,1]");
  }
  EXPECT_EQ(parse_record(record("100", R"("\"v\"")", too_many + "]")).error().render(),
            "`ranges` is too long");
}

// The validator goes into If-Range, which needs a strong ETag, so a weak one gives way to
// Last-Modified. A value with control characters or of excessive length is passed over. An empty
// result means that nothing can be sent back, and parse_record refuses a record with an empty
// validator.
TEST(PartialRecord, TheValidatorSentBackIsStrongAndSafe) {
  struct Case {
    const char* why;
    HttpHead head;
    const char* validator;
  } cases[] = {
      {"a strong ETag first", {200, {}, "", "\"e1\"", "Mon, 01 Jun 2026 10:00:00 GMT"}, "\"e1\""},
      {"a weak ETag cannot be used in If-Range",
       {200, {}, "", "W/\"e1\"", "Mon, 01 Jun 2026 10:00:00 GMT"},
       "Mon, 01 Jun 2026 10:00:00 GMT"},
      {"Last-Modified alone",
       {200, {}, "", "", "Mon, 01 Jun 2026 10:00:00 GMT"},
       "Mon, 01 Jun 2026 10:00:00 GMT"},
      {"neither", {200, {}, "", "", ""}, ""},
      {"a control character in both", {200, {}, "", "\"e\x01\"", "Mon\x7f"}, ""},
      {"too long to send back", {200, {}, "", "\"" + std::string(2000, 'e') + "\"", ""}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(validator_of(c.head), c.validator) << c.why;
}

}  // namespace
