// The backup's pure parts: which items, and which volume.

#include <gtest/gtest.h>

#include "wire/backup_items.hpp"
#include "agent/backup/destination.hpp"

namespace {

using platform::Volume;

// One bad name refuses the whole list rather than being skipped, and accepted names come back in a
// fixed order without repeats, whatever order they were given in.
TEST(BackupItems, NamesOnTheCommandLineAndFromTheConsole) {
  struct Case {
    const char* why;
    std::string list;
    std::vector<BackupItem> items;  // empty: refused
  } cases[] = {
      {"one", "drivers", {BackupItem::Drivers}},
      {"all, in another order: in the fixed order",
       "drivers,favorites,downloads,documents,desktop",
       {BackupItem::Desktop, BackupItem::Documents, BackupItem::Downloads, BackupItem::Favorites,
        BackupItem::Drivers}},
      {"a name twice counts once", "desktop,desktop", {BackupItem::Desktop}},
      {"empty", "", {}},
      {"an empty name", "desktop,", {}},
      {"an unknown name", "desktop,music", {}},
      {"names are exact", "Desktop", {}},
      {"no blanks around names", "desktop, documents", {}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_backup_items(c.list);
    // An empty `items` stands for a refusal, so parsing must succeed exactly when the case lists
    // something.
    EXPECT_EQ(parsed.has_value(), !c.items.empty()) << c.why;
    if (parsed) {
      EXPECT_EQ(*parsed, c.items) << c.why;
    }
  }
  EXPECT_EQ(parse_backup_items("music").error().render(),
            "unknown backup item `music`, expected some of desktop, documents, downloads, "
            "favorites, drivers");
  // The JSON form is put in the fixed order too: documents, desktop comes back as Desktop,
  // Documents.
  EXPECT_EQ(*backup_items_from_json(Json::parse(R"(["documents","desktop"])")),
            (std::vector<BackupItem>{BackupItem::Desktop, BackupItem::Documents}));
  // An empty array, a bare string, a number as a name, an unknown name and null are refused alike.
  for (const char* bad : {R"([])", R"("desktop")", R"([1])", R"(["x"])", "null"})
    EXPECT_FALSE(backup_items_from_json(Json::parse(bad))) << bad;
}

// Shifting by 30 turns GiB into bytes. A `disk` of nullopt is a volume whose disk is not known.
Volume volume(const char* name, std::optional<std::string> disk, std::uint64_t free_gib) {
  return Volume{name, name, std::move(disk), free_gib << 30};
}

TEST(BackupDestination, AVolumeTheInstallLeavesAloneWithRoom) {
  // C:, D:, G: and K: each have more room than F:, so F: wins the unnamed cases only if the system
  // volume, the rest of disk 0, the unknown disk and the kit's volume are all passed over.
  const Volume c = volume("C:", "0", 100), d = volume("D:", "0", 500), e = volume("E:", "1", 50),
               f = volume("F:", "2", 80), g = volume("G:", std::nullopt, 900),
               kit = volume("K:", "3", 200);
  // The volumes, then the system volume, the kit root's volume and the disk the install erases.
  BackupMachine machine{{c, d, e, f, g, kit}, c, kit, "0"};
  constexpr std::uint64_t GiB = 1ull << 30;
  struct Case {
    const char* why;
    std::optional<Volume> named;
    std::uint64_t needed;
    std::string chosen;  // or the error
  } cases[] = {
      {"the most room off disk 0, of a known disk, not the kit's", std::nullopt, 10 * GiB, "F:"},
      {"only one has room enough", std::nullopt, 60 * GiB, "F:"},
      {"exactly its free space", std::nullopt, 80 * GiB, "F:"},
      {"one byte more than any has: a disk without room, not no disk", std::nullopt, 80 * GiB + 1,
       "no volume outside disk 0 has room for 80.0 GiB of backup: F: 80.0 GiB (disk 2) has the "
       "most"},
      {"named, on another disk", e, 10 * GiB, "E:"},
      {"named, on an unknown disk: allowed only so", g, 10 * GiB, "G:"},
      {"named, without room", e, 51 * GiB,
       "its volume E: has room for 50.0 GiB, the backup needs 51.0 GiB"},
      {"named, the system volume", c, GiB, "it is on the system volume C:"},
      {"named, another volume of disk 0", d, GiB, "it is on disk 0 (D:), which the install erases"},
      {"named, the kit root's", kit, GiB, "it is on the kit root's volume K:"},
  };
  for (const auto& c : cases) {
    // Inside this loop `c` is the case and hides the volume C: of the same name; after the loop
    // `c` is the volume again.
    auto chosen = choose_backup_volume(machine, c.named, c.needed);
    EXPECT_EQ(chosen ? chosen->name : chosen.error().render(), c.chosen) << c.why;
  }
  // Without room it says how much more the roomiest needs; with no such volume at all, that.
  auto short_of = choose_backup_volume(machine, std::nullopt, 80 * GiB + 1);
  // F: is the roomiest candidate with 80 GiB, so a need of 80 GiB + 1 leaves it short by one byte.
  EXPECT_EQ(short_of.error().kind(), ErrorKind::DiskFull);
  ASSERT_TRUE(short_of.error().shortage());
  EXPECT_EQ(short_of.error().shortage()->folder, "F:");
  EXPECT_EQ(short_of.error().shortage()->needed, 1u);
  // With no volumes to choose from the error is of another kind, not a full disk that freeing
  // space could cure.
  BackupMachine bare{{}, c, c, "0"};
  EXPECT_EQ(choose_backup_volume(bare, std::nullopt, GiB).error().kind(),
            ErrorKind::NoBackupDestination);
  EXPECT_EQ(choose_backup_volume(bare, std::nullopt, GiB).error().render(),
            "no volume outside disk 0 has room for 1.0 GiB of backup; free space: none found");
}

// The margin is the larger of 64 MiB and 1 % of the backup, so the two meet at 6400 MiB. For
// 100000 MiB, 1 % is 1000 MiB, which gives 101000.
TEST(BackupDestination, TheRoomABackupNeeds) {
  constexpr std::uint64_t MiB = 1ull << 20;
  EXPECT_EQ(needed_space(0), 64 * MiB) << "the margin alone";
  EXPECT_EQ(needed_space(MiB), 65 * MiB);
  EXPECT_EQ(needed_space(100000 * MiB), 101000 * MiB) << "1 % once it is more than 64 MiB";
  // A sum that wrapped would come out small, and a volume with far too little room would pass.
  EXPECT_EQ(needed_space(UINT64_MAX), UINT64_MAX) << "no wrap";
}

}  // namespace
