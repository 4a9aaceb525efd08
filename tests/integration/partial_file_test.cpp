// A download's partial file on its own: no server, no connections.

#include <gtest/gtest.h>

#include "agent/artifact/partial_file.hpp"
#include "common/sha256.hpp"
#include "support/agent_sandbox.hpp"
#include "support/patterned_bytes.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Exercises a PartialFile through writes at chosen offsets, the running checksum, the record that
// lets a later open continue, and the final commit. Each test builds a PartialFixture, whose 3 MiB
// (3145728 bytes) of patterned content supplies the pieces and the expected result. A checkpoint
// saves which ranges arrived; a reopened file holds none of them until keep accepts the record.
constexpr std::uint64_t kPartialLength = 3 << 20;

struct PartialFixture {
  TempDir dir;
  fs::path target = dir.path() / "image.wim";
  std::string bytes = testing_support::patterned_bytes(kPartialLength);

  PartialFile open() {
    auto file = PartialFile::open(target, true);
    EXPECT_TRUE(file) << file.error().render();
    return std::move(*file);
  }
  std::string_view slice(std::uint64_t begin, std::uint64_t end) const {
    // The view points into the fixture's own bytes, so it must not outlive the fixture.
    return std::string_view(bytes).substr(begin, end - begin);
  }
  PartialRecord about() const {
    // The quotes are part of the validator, which comes back from the record with them.
    return {"http://127.0.0.1/image.wim", "", kPartialLength, "\"v1\"", {}, ""};
  }
};

// Pieces land in any order; the checksum covers the prefix as it closes, reading back only
// what arrived behind it.
TEST(PartialFile, PiecesInAnyOrderHashToTheWholeFile) {
  PartialFixture fixture;
  PartialFile file = fixture.open();
  ASSERT_TRUE(file.begin_empty());
  ASSERT_TRUE(file.size(kPartialLength));
  const std::uint64_t a = 1 << 20, b = 2 << 20;
  // The last third goes in first, then the middle one, so the checksum has to wait at 0 until the
  // front piece arrives.
  ASSERT_TRUE(file.write(b, fixture.slice(b, kPartialLength)));
  ASSERT_TRUE(file.write(a, fixture.slice(a, b)));
  EXPECT_EQ(file.hashed(), 0u);
  EXPECT_FALSE(file.behind()) << "nothing at byte 0 yet";
  ASSERT_TRUE(file.write(0, fixture.slice(0, a)));
  EXPECT_EQ(file.hashed(), a) << "the front piece is hashed on its way to the disk";
  EXPECT_TRUE(file.behind());
  ASSERT_TRUE(file.hash_behind(1));
  EXPECT_EQ(file.hashed(), a + 1) << "a budget bounds what one turn reads back";
  // The single byte read before leaves 2097151 of the 2 MiB behind the front piece, and a budget
  // larger than that simply finishes the work.
  ASSERT_TRUE(file.hash_behind(kPartialLength));
  EXPECT_FALSE(file.behind());
  EXPECT_EQ(file.digest(), Sha256::hex(fixture.bytes));
}

TEST(PartialFile, ARecordKeepsOnlyWhatItNamesAndOnlyForItsLength) {
  PartialFixture fixture;
  {
    PartialFile file = fixture.open();
    ASSERT_TRUE(file.size(kPartialLength));
    ASSERT_TRUE(file.write(0, fixture.slice(0, 1000)));
    ASSERT_TRUE(file.write(5000, fixture.slice(5000, 6000)));
    EXPECT_FALSE(file.recorded());
    file.checkpoint(fixture.about());
    // Two pieces of 1000 bytes count as 2000; the gap from 1000 to 5000 does not.
    EXPECT_EQ(file.recorded(), 2000u);
    file.close();
  }
  PartialFile again = fixture.open();
  auto record = again.earlier_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->validator, "\"v1\"");
  PartialRecord longer = *record;
  longer.length = kPartialLength + 1;
  EXPECT_FALSE(again.keep(longer)) << "a record of another length describes another file";
  EXPECT_EQ(again.kept(), 0u);
  ASSERT_TRUE(again.keep(*record));
  EXPECT_EQ(again.kept(), 2000u);
  // The kept total is 2000, but the prefix ends at 1000 because the next range starts at 5000.
  EXPECT_EQ(again.ranges().prefix_end(), 1000u);

  again.discard();
  EXPECT_EQ(again.ranges().total(), 0u);
  EXPECT_FALSE(again.recorded());
  EXPECT_FALSE(fs::exists(partial_record_path(fixture.target))) << "a discarded record would lie";
}

TEST(PartialFile, CommitGivesTheTargetTheBytesAndLeavesNothingBeside) {
  PartialFixture fixture;
  PartialFile file = fixture.open();
  ASSERT_TRUE(file.size(kPartialLength));
  ASSERT_TRUE(file.write(0, fixture.bytes));
  file.checkpoint(fixture.about());
  ASSERT_TRUE(file.commit(fixture.target));
  EXPECT_EQ(testing_support::read_file_bytes(fixture.target), fixture.bytes);
  EXPECT_FALSE(fs::exists(partial_path(fixture.target)));
  EXPECT_FALSE(fs::exists(partial_record_path(fixture.target)));
}

}  // namespace
