// The USB disk's layout: the partition and FAT32 arithmetic, the partition table, the names of
// a FAT directory, and what a volume's plan refuses.

#include <gtest/gtest.h>

#include "agent/usb/boot_code.hpp"
#include "agent/usb/fat32_layout.hpp"
#include "agent/usb/fat32_names.hpp"
#include "agent/usb/fat32_volume.hpp"
#include "agent/usb/mbr.hpp"

namespace {

using namespace usb;

// Checks how a bootable USB disk is laid out, from whole-disk arithmetic down to single bytes of
// the boot record, the directory entries and the FAT. plan_fat32 turns a disk size and a sector
// size into a Fat32Layout; plan_disk takes that layout with a list of files and returns the pieces
// to write, in order from byte 0. The tests follow the same path: the layout, then the partition
// sector and the names a directory is built from, then whole plans. Nothing is written to a
// device, and large files are pieces that carry a length alone.
constexpr std::uint64_t kGiB = 1ull << 30;

TEST(Fat32Layout, ClustersBySizeAndEverythingAligned) {
  struct Case {
    const char* why;
    std::uint64_t disk;
    std::uint32_t sector;
    std::uint32_t cluster;  // bytes
  } cases[] = {
      {"a 64 MiB test disk: the smallest clusters", 64 * kMiB, 512, 512},
      {"a 256 MiB stick", 256 * kMiB, 512, 2048},
      {"an 8 GB stick", 8 * kGiB, 512, 4096},
      {"a 16 GB stick (14.9 GiB)", 16'008'609'792ull, 512, 8192},
      {"a 32 GB stick (29.8 GiB)", 32'015'679'488ull, 512, 16384},
      {"a 64 GB stick: FAT32 beyond Windows' own 32 GB", 64'023'347'200ull, 512, 32768},
      {"4096-byte sectors: no cluster smaller than a sector", 1 * kGiB, 4096, 4096},
      {"a 2 TB disk", 2'000'398'934'016ull, 512, 32768},
  };
  for (const auto& c : cases) {
    auto layout = plan_fat32(c.disk, c.sector);
    // Later checks dereference the layout, so a refusal has to end the test here. The text after
    // << is evaluated only on failure, which is why it may call error().
    ASSERT_TRUE(layout) << c.why << ": " << layout.error().render();
    EXPECT_EQ(layout->cluster_bytes(), c.cluster) << c.why;
    EXPECT_EQ(layout->partition_offset(), kMiB) << c.why;
    EXPECT_LE(layout->partition_end(), c.disk) << c.why;
    EXPECT_EQ(layout->data_offset() % kMiB, 0u) << c.why << ": the clusters on a MiB boundary";
    EXPECT_GE(layout->reserved_sectors, kLeastReservedSectors) << c.why;
    EXPECT_GE(layout->cluster_count, kFewestClusters) << c.why;
    // A FAT32 entry is 4 bytes and clusters are numbered from 2, the first two entries being
    // reserved, so n clusters need n + 2 entries.
    EXPECT_GE(layout->fat_bytes() / 4, std::uint64_t{layout->cluster_count} + 2)
        << c.why << ": the FAT has an entry for every cluster";
    // The last cluster is number cluster_count + 1, so the offset of cluster_count + 2 is the byte
    // just past it; equality with the partition's end is allowed.
    EXPECT_LE(layout->cluster_offset(layout->cluster_count + 2), layout->partition_end())
        << c.why << ": the last cluster ends inside the partition";
  }
}

TEST(Fat32Layout, TheSmallestDiskAndTheLargestTable) {
  // The least a FAT32 volume takes, found from below: one sector less is refused.
  std::uint64_t low = 32 * kMiB, high = 40 * kMiB;  // refused, planned
  ASSERT_FALSE(plan_fat32(low, 512));
  ASSERT_TRUE(plan_fat32(high, 512));
  // Bisection that keeps low refused and high planned. The 8 MiB between them are 16,384 sectors,
  // so 14 halvings leave a gap of one sector; the bound of 64 steps only keeps a mistake from
  // looping for ever.
  for (int step = 0; step < 64 && high - low > 512; ++step) {
    // Rounded down to a whole sector, so that the two ends stay multiples of 512 and can end up
    // exactly one sector apart.
    std::uint64_t middle = (low + high) / 2 / 512 * 512;
    (plan_fat32(middle, 512) ? high : low) = middle;
  }
  auto smallest = plan_fat32(high, 512);
  ASSERT_TRUE(smallest);
  EXPECT_GE(smallest->cluster_count, kFewestClusters);
  auto refused = plan_fat32(high - 512, 512);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::DiskTooSmall);
  EXPECT_NE(refused.error().render().find("too little for a FAT32 volume"), std::string::npos);
  EXPECT_FALSE(plan_fat32(kMiB, 512)) << "nothing after the partition's start";
  // A size of 0 is below the partition's own offset, where an unsigned subtraction would wrap to a
  // huge number.
  EXPECT_FALSE(plan_fat32(0, 512));
  EXPECT_FALSE(plan_fat32(64 * kMiB, 1024)) << "only 512 and 4096-byte sectors";
  // The table counts sectors in 32 bits: what lies beyond is left unused.
  auto huge = plan_fat32(3 * 1024 * kGiB, 512);
  ASSERT_TRUE(huge);
  // 3 TiB is 6,442,450,944 sectors of 512 bytes, more than 32 bits count. With the start at sector
  // 2048 the partition gets 4,294,965,247 sectors, so start plus length is still 0xFFFFFFFF and
  // does not overflow.
  EXPECT_EQ(huge->partition_sectors, 0xFFFFFFFFu - huge->partition_start);
}

TEST(Mbr, OnePartitionBehindTheBootCode) {
  EXPECT_LE(kMbrCode.size(), 440u) << "the code ends before the disk signature";
  EXPECT_EQ(kVolumeBootSector[0], 0xEB) << "a short jump over the parameters";
  // The displacement counts from the end of the two-byte jump: 2 + 88 = 90.
  EXPECT_EQ(kVolumeBootSector[1], 90 - 2) << "to the code at byte 90";
  EXPECT_EQ(kVolumeBootSector[510], 0x55);
  EXPECT_EQ(kVolumeBootSector[511], 0xAA);
  struct Case {
    const char* why;
    std::uint32_t lba;
    // The three address bytes as one little-endian number: the head lowest, then the sector with
    // the cylinder's top two bits, then the cylinder's low eight. With 63 sectors a track, 2048 =
    // 32 * 63 + 32 gives head 32 and, as sectors count from 1, sector 33: 0x002120.
    std::uint32_t chs;
  } addresses[] = {
      {"the first sector", 0, 0x000100},
      {"1 MiB in: head 32, sector 33", 2048, 0x002120},
      {"the last sector CHS reaches", 1024u * 255 * 63 - 1, 0xFFFFFE},
      {"beyond it: the largest address", 1024u * 255 * 63, 0xFFFFFE},
  };
  for (const auto& c : addresses) EXPECT_EQ(chs_address(c.lba), c.chs) << c.why;

  std::string sector = mbr_sector({2048, 125'000'000, kFat32Lba, 0x12345678}, 512);
  ASSERT_EQ(sector.size(), 512u);
  EXPECT_EQ(sector.substr(0, kMbrCode.size()),
            std::string(reinterpret_cast<const char*>(kMbrCode.data()), kMbrCode.size()));
  EXPECT_EQ(sector.substr(440, 4), "\x78\x56\x34\x12");
  // The cast matters where char is signed: 0x80 would otherwise compare as -128.
  EXPECT_EQ(static_cast<unsigned char>(sector[446]), 0x80) << "active";
  EXPECT_EQ(static_cast<unsigned char>(sector[450]), 0x0C) << "FAT32 by sector number";
  // This value holds zero bytes, so the string needs its explicit length; built from the bare
  // literal it would end at the first one.
  EXPECT_EQ(sector.substr(454, 4), std::string("\x00\x08\x00\x00", 4)) << "starts at 2048";
  EXPECT_EQ(sector.substr(458, 4), "\x40\x59\x73\x07") << "125,000,000 sectors";
  // Entries are 16 bytes from offset 446, so the second starts at 462 and the three together end
  // at 510, where the signature begins.
  EXPECT_EQ(sector.substr(462, 48), std::string(48, '\0')) << "the other three entries unused";
  EXPECT_EQ(sector.substr(510), "\x55\xAA");
  EXPECT_EQ(mbr_sector({2048, 100, kFat32Lba, 0}, 4096).size(), 4096u);
}

// A short name is 11 characters, eight of base and three of extension, padded with blanks and
// without the dot.
std::string short_text(const ShortName& name) { return std::string(name.begin(), name.end()); }

TEST(Fat32Names, ShortWhereTheyFitLongWhereNot) {
  struct Case {
    const char* name;
    const char* short_name;
    // A part that is all lower case still fits a short name, its case kept in a mark. A part of
    // mixed case such as "Boot" cannot be marked and needs a long name.
    std::uint8_t marks;
    bool long_name;
  } cases[] = {
      {"bootmgr", "BOOTMGR    ", kLowerCaseBase, false},
      {"EFI", "EFI        ", 0, false},
      {"BOOTX64.EFI", "BOOTX64 EFI", 0, false},
      {"boot.wim", "BOOT    WIM", kLowerCaseBase | kLowerCaseExtension, false},
      {"install2.swm", "INSTALL2SWM", kLowerCaseBase | kLowerCaseExtension, false},
      {"BCD.log", "BCD     LOG", kLowerCaseExtension, false},
      {"Boot", "BOOT~1     ", 0, true},
      {"job.json", "JOB~1   JSO", 0, true},
      {"Install-FromPE.ps1", "INSTAL~1PS1", 0, true},
      {"a b.txt", "AB~1    TXT", 0, true},
      {".hidden", "HIDDEN~1   ", 0, true},
      {"archive.tar.gz", "ARCHIV~1GZ ", 0, true},
      {"中文.txt", "______~1TXT", 0, true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(check_fat_name(c.name)) << c.name;
    WrittenName written = written_name(c.name, {});
    EXPECT_EQ(short_text(written.short_name), c.short_name) << c.name;
    EXPECT_EQ(written.case_marks, c.marks) << c.name;
    EXPECT_EQ(written.needs_long_name, c.long_name) << c.name;
  }
  // A short name taken already: the next number, or a long name for one that would fit.
  std::set<ShortName> taken{written_name("Boot", {}).short_name};
  EXPECT_EQ(short_text(written_name("Boot", taken).short_name), "BOOT~2     ");
  taken.insert(written_name("bootmgr", {}).short_name);
  // Without its case this is the same short name as "bootmgr", already in the set. The "~1" takes
  // two of the eight characters, so six of the base remain: BOOTMG~1.
  WrittenName again = written_name("BOOTMGR", taken);
  EXPECT_TRUE(again.needs_long_name);
  EXPECT_EQ(short_text(again.short_name), "BOOTMG~1   ");
}

TEST(Fat32Names, WhatANameMayHold) {
  for (std::string good : {std::string("a"), std::string(255, 'x'), std::string("中文 名字.txt"),
                           std::string("x.y.z")}) {
    EXPECT_TRUE(check_fat_name(good)) << good;
  }
  // Besides the forbidden characters: the empty name, the two directory links, one unit over 255,
  // a control character, a dot or blank at the end, and a byte that is not valid UTF-8.
  for (std::string bad :
       {std::string(), std::string("."), std::string(".."), std::string(256, 'x'),
        std::string("a:b"), std::string("a*"), std::string("what?"), std::string("q\"t"),
        std::string("a\\b"), std::string("pipe|"), std::string("tab\t"), std::string("dot."),
        std::string("blank "), std::string("\xff")}) {
    EXPECT_FALSE(check_fat_name(bad)) << bad;
  }
}

TEST(Fat32Names, LongNamesInEntriesOfThirteen) {
  auto entries = long_name_entries("abcdefghijklm", 0x5A);
  ASSERT_EQ(entries.size(), 1u) << "13 units fill one entry, no end mark";
  // 0x40 marks the last part and the low bits number it from 1, so a lone entry is 0x41 and the
  // last of two is 0x42.
  EXPECT_EQ(entries[0][0], 0x41) << "the last (and first) part";
  EXPECT_EQ(entries[0][11], kAttributeLongName);
  EXPECT_EQ(entries[0][13], 0x5A);
  EXPECT_EQ(entries[0][30], 'm');
  entries = long_name_entries("abcdefghijklmn", 0x5A);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0][0], 0x42) << "written first: the last part";
  EXPECT_EQ(entries[1][0], 0x01);
  EXPECT_EQ(entries[0][1], 'n');
  EXPECT_EQ(entries[0][3], 0) << "then the end mark";
  EXPECT_EQ(entries[0][5], 0xFF) << "then padding";
  entries = long_name_entries("😀", 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0][1] | entries[0][2] << 8, 0xD83D) << "a surrogate pair";
  EXPECT_EQ(entries[0][3] | entries[0][4] << 8, 0xDE00);
}

// No content stands behind the piece, so even a 4 GiB file costs the test no memory.
std::vector<Piece> zeros(std::uint64_t length) { return {Piece{length, nullptr, 0}}; }

TEST(Fat32Volume, WhatAPlanRefuses) {
  auto small = plan_fat32(64 * kMiB, 512);
  auto large = plan_fat32(8 * kGiB, 512);
  ASSERT_TRUE(small && large);
  struct Case {
    const char* why;
    // A reference into small or large above, which must outlive the table. The 4 GiB cases use the
    // 8 GiB disk, so that the limit on a file's size decides and not the space.
    const Fat32Layout& layout;
    std::vector<VolumeFile> files;
    const char* error;  // none: planned
  } cases[] = {
      {"two names a folder cannot tell apart",
       *small,
       {{"EFI/boot/a", zeros(1)}, {"EFI/BOOT/A", zeros(1)}},
       "two of that name"},
      {"a file where a folder is",
       *small,
       {{"boot", zeros(1)}, {"boot/BCD", zeros(1)}},
       "two of that name"},
      {"a name FAT32 cannot hold", *small, {{"sources/a:b", zeros(1)}}, "a character"},
      {"an empty part of a path", *small, {{"a//b", zeros(1)}}, "no name for a file"},
      {"the largest file FAT32 holds", *large, {{"big", zeros(0xFFFFFFFFull)}}, nullptr},
      {"one byte more", *large, {{"big", zeros(0x100000000ull)}}, "more than a FAT32 file"},
      {"more than the disk holds", *small, {{"big", zeros(64 * kMiB)}}, "the disk is too small"},
  };
  for (auto& c : cases) {
    auto planned = plan_disk(c.layout, c.files, {});
    if (c.error == nullptr) {
      EXPECT_TRUE(planned) << c.why << ": " << planned.error().render();
    } else {
      ASSERT_FALSE(planned) << c.why;
      EXPECT_NE(planned.error().render().find(c.error), std::string::npos)
          << c.why << ": " << planned.error().render();
    }
  }
  // The table compares only the text; this repeats its last case for the kind of the error.
  auto full = plan_disk(*small, {{"big", zeros(64 * kMiB)}}, {});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind(), ErrorKind::DiskTooSmall);
  // Paths: 32 parts deep is the most.
  std::string deep = "d";
  for (int i = 1; i < 32; ++i) deep += "/d";
  EXPECT_TRUE(plan_disk(*small, {{deep, zeros(1)}}, {}));
  EXPECT_FALSE(plan_disk(*small, {{deep + "/d", zeros(1)}}, {}));
}

TEST(Fat32Volume, AFolderHoldsAtMost65536Entries) {
  auto layout = plan_fat32(64 * kMiB, 512);
  ASSERT_TRUE(layout);
  // Short names, empty files: one entry each, beside the root's label and its spare one.
  auto names = [](std::size_t count) {
    std::vector<VolumeFile> files;
    // At most "F65534", six upper-case characters, so no name needs long-name entries that would
    // upset the count.
    for (std::size_t i = 0; i < count; ++i) files.push_back({"F" + std::to_string(i), {}});
    return files;
  };
  // 65,534 files and the two other entries make exactly 65,536; one file more is refused.
  EXPECT_TRUE(plan_disk(*layout, names(65534), {}));
  auto refused = plan_disk(*layout, names(65535), {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().render().find("more than a FAT32 folder holds"), std::string::npos);
}

TEST(Fat32Volume, TheDiskFromItsFirstByte) {
  auto layout = plan_fat32(64 * kMiB, 512);
  ASSERT_TRUE(layout);
  auto planned = plan_disk(*layout, {{"a/b.txt", zeros(1000)}, {"c", zeros(0)}}, {});
  ASSERT_TRUE(planned) << planned.error().render();
  // The pieces leave no gap: their lengths add up to the end of what is written.
  EXPECT_EQ(total_length(planned->pieces), planned->written_end);
  EXPECT_EQ(planned->written_end, 8 * kMiB) << "at least the first 8 MiB";
  EXPECT_EQ(planned->boot_sector_offset, kMiB);
  EXPECT_EQ(planned->files, 2u);
  EXPECT_EQ(planned->folders, 1u);
  EXPECT_EQ(planned->file_bytes, 1000u);
  // The root and "a" one cluster each, the file two: an empty file takes none.
  EXPECT_EQ(planned->used_clusters, 4u);
  // The first FAT, read in pieces of any size: the chains of those clusters, then free ones.
  const Piece& fat = planned->pieces[3];
  // Index 3 depends on the order in which plan_disk lays its pieces; the length is checked before
  // the content is read as a FAT.
  ASSERT_EQ(fat.length, layout->fat_bytes());
  std::string whole(64, '\0'), pieces(64, '\0');
  ASSERT_TRUE(fat.content->read_into(0, {whole.data(), whole.size()}));
  // Seven is no multiple of the 4-byte entry, so reads start and end inside entries: the second
  // covers bytes 7 to 13, and the last is a single byte.
  for (std::size_t at = 0; at < pieces.size(); at += 7) {
    std::size_t length = std::min<std::size_t>(7, pieces.size() - at);
    ASSERT_TRUE(fat.content->read_into(at, {pieces.data() + at, length}));
  }
  EXPECT_EQ(pieces, whole);
  // Entries are little-endian, and 0x0FFFFFFF ends a chain. The 1000 bytes of b.txt take two
  // 512-byte clusters, so entry 4 points to 5 and entry 5 ends the chain; entry 6 is free because
  // "c" is empty.
  std::string entries[] = {"\xF8\xFF\xFF\x0F",           "\xFF\xFF\xFF\x0F",  // the media, clean
                           "\xFF\xFF\xFF\x0F",           "\xFF\xFF\xFF\x0F",  // the root, "a"
                           std::string("\x05\0\0\0", 4), "\xFF\xFF\xFF\x0F",  // b.txt: 4, 5
                           std::string(4, '\0')};
  for (std::size_t i = 0; i < std::size(entries); ++i)
    EXPECT_EQ(whole.substr(4 * i, 4), entries[i]) << "entry " << i;
}

}  // namespace
