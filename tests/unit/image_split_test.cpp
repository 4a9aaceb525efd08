// A Windows image split into the parts of a split image for a FAT32 volume: what each part
// holds, and the images that cannot be split.

#include <gtest/gtest.h>

#include "agent/usb/image_split.hpp"
#include "common/little_endian.hpp"

namespace {

constexpr std::uint8_t kMetadata = 0x02, kCompressed = 0x04, kSolid = 0x10;
// As the size of a solid entry this value marks a resource that carries the run's data, as opposed
// to one of the blobs inside it.
constexpr std::uint64_t kSolidResource = 0x100000000ull;

// One row of the resource table: stored is the length in the file, size the length once unpacked.
// The default part 1 fits an image that is not split.
struct Entry {
  std::uint64_t stored = 0;
  std::uint8_t flags = 0;
  std::uint64_t offset = 0;  // in the file; for a blob of a solid run, in the run's data
  std::uint64_t size = 0;
  std::uint16_t part = 1;
};

// A Windows image as far as the split reads one: the header, resources of `bytes` (placed
// after it, where `entries` say), the table and the XML.
struct TestImage {
  std::string header = std::string(208, '\0');
  std::string data;
  std::vector<Entry> entries;
  std::string xml;

  TestImage() {
    const std::string text = "<WIM><IMAGE INDEX=\"1\"><NAME>x</NAME></IMAGE></WIM>";
    // The XML is UTF-16 in little-endian order behind its byte order mark, so each ASCII character
    // is followed by a zero byte: 50 characters become 102 bytes.
    xml = "\xFF\xFE";
    for (char c : text) xml += {c, '\0'};
    // The length is given because the literal holds zero bytes, at the first of which a plain
    // conversion to a string would stop. Replacing 8 bytes by 8 also keeps the header at 208.
    header.replace(0, 8, std::string("MSWIM\0\0\0", 8));
    put_le(header, 8, 208, 4);
    put_le(header, 12, 0x10D00, 4);
    put_le(header, 20, 32768, 4);
    // These bytes differ from kGuid, so a part that merely kept the source's identifier would be
    // noticed.
    for (int i = 0; i < 16; ++i) header[24 + i] = static_cast<char>(0xA0 + i);
    // Part 1 of 1, which is how an image that has not been split describes itself.
    put_le(header, 40, 1, 2);
    put_le(header, 42, 1, 2);
    put_le(header, 44, 1, 4);
  }
  // A resource of `length` bytes, each `fill`; returns where it lies.
  std::uint64_t add(std::size_t length, char fill) {
    // Resources begin right behind the 208-byte header, so the first one lies at 208 and a second
    // after 300 bytes at 508.
    std::uint64_t at = 208 + data.size();
    data += std::string(length, fill);
    return at;
  }
  void blob(std::size_t length, char fill, std::uint8_t flags = kCompressed) {
    std::uint64_t at = add(length, fill);
    // The unpacked size is made twice the stored one, so a split that mixed up the two fields
    // would fail the check on the sizes.
    entries.push_back({length, flags, at, length * 2});
  }
  // Lays the file out as header, data, table and XML. The positions are written into a copy of the
  // header, so a test may change entries and call this again for a fresh file.
  std::string bytes() const {
    std::string table;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::string entry(50, '\0');
      // An entry takes 50 bytes: 7 for the stored size, 1 of flags, 8 each for offset and size, 2
      // for the part, 4 for the reference count and 20 for the hash.
      put_le(entry, 0, entries[i].stored, 7);
      entry[7] = static_cast<char>(entries[i].flags);
      put_le(entry, 8, entries[i].offset, 8);
      put_le(entry, 16, entries[i].size, 8);
      put_le(entry, 24, entries[i].part, 2);
      put_le(entry, 26, 1, 4);
      entry[30] = static_cast<char>(i + 1);  // the hash: told apart by its first byte
      table += entry;
    }
    std::string file = header + data;
    std::string out = file;
    std::uint64_t table_at = file.size(), xml_at = table_at + table.size();
    // The header describes the table here and the XML from 72 on in the same form: stored size in
    // 7 bytes, flags in the eighth, then offset and full size. Both sizes are equal since neither
    // is compressed.
    put_le(out, 48, table.size(), 7);
    out[55] = static_cast<char>(kMetadata);
    put_le(out, 56, table_at, 8);
    put_le(out, 64, table.size(), 8);
    put_le(out, 72, xml.size(), 7);
    out[79] = static_cast<char>(kMetadata);
    put_le(out, 80, xml_at, 8);
    put_le(out, 88, xml.size(), 8);
    return out + table + xml;
  }
};

const std::array<std::uint8_t, 16> kGuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Reads exactly the size the part announces and fails the test when its content cannot supply that
// much.
std::string read_all(const usb::ImagePart& part) {
  std::string bytes(part.size, '\0');
  usb::PieceReader reader(part.content);
  EXPECT_TRUE(reader.fill({bytes.data(), bytes.size()}));
  return bytes;
}

Result<std::vector<usb::ImagePart>> split(const std::string& file, std::uint64_t limit) {
  auto source = std::make_shared<wim::MemorySource>(file);
  return usb::split_image(source, "install", kGuid, {limit, limit});
}

TEST(ImageSplit, EachPartAnImageOfItsOwn) {
  TestImage image;
  image.blob(300, 'm', kMetadata | kCompressed);
  image.blob(1000, 'a');
  image.blob(1000, 'b');
  image.blob(1000, 'c');
  std::string file = image.bytes();
  const std::uint64_t fixed = 208 + image.xml.size();
  // Room for one resource and its entry beside the header and the XML.
  auto parts = split(file, fixed + 1050 + 100);
  ASSERT_TRUE(parts) << parts.error().render();
  // Header and XML take 208 + 102 = 310 bytes, so the limit is 1460. A resource with its entry
  // brings a part to 1360, which fits, but the metadata's 350 bytes beside it would make 1710, so
  // the metadata stays alone.
  ASSERT_EQ(parts->size(), 4u) << "the metadata in part 1, then a resource a part";
  // The first part carries no number; counting starts with 2 at the second.
  const char* names[] = {"install.swm", "install2.swm", "install3.swm", "install4.swm"};
  const char fills[] = {'m', 'a', 'b', 'c'};
  for (std::size_t p = 0; p < parts->size(); ++p) {
    const usb::ImagePart& part = (*parts)[p];
    EXPECT_EQ(part.name, names[p]);
    std::string bytes = read_all(part);
    ASSERT_EQ(bytes.size(), part.size);
    EXPECT_EQ(bytes.substr(0, 8), std::string("MSWIM\0\0\0", 8));
    EXPECT_EQ(get_le(bytes, 0x28, 2), p + 1) << "its part number";
    EXPECT_EQ(get_le(bytes, 0x2A, 2), 4u) << "of all";
    EXPECT_EQ(get_le(bytes, 0x10, 4) & 0x08, 0x08u) << "marked as spanned";
    EXPECT_EQ(bytes.substr(0x18, 16), std::string(kGuid.begin(), kGuid.end()));
    EXPECT_EQ(get_le(bytes, 0x60, 24), 0u) << "no boot metadata in a split image";
    EXPECT_EQ(get_le(bytes, 0x78, 4), 0u);
    // Its one table entry names this part and where its resource now lies.
    std::uint64_t table_size = get_le(bytes, 0x30, 7), table_at = get_le(bytes, 0x38, 8);
    // One entry of 50 bytes: a part's table lists its own resources, not those of the whole image.
    ASSERT_EQ(table_size, 50u);
    std::string entry = bytes.substr(table_at, 50);
    EXPECT_EQ(get_le(entry, 24, 2), p + 1);
    EXPECT_EQ(static_cast<unsigned char>(entry[30]), p + 1) << "the entry's hash kept";
    EXPECT_EQ(get_le(entry, 16, 8), get_le(entry, 0, 7) * 2) << "its sizes kept";
    // Follows the entry's offset to the bytes themselves, which shows that the offset was
    // rewritten for the new file; the fill tells which resource was found there.
    std::string resource = bytes.substr(get_le(entry, 8, 8), get_le(entry, 0, 7));
    EXPECT_EQ(resource, std::string(resource.size(), fills[p])) << "copied whole";
    EXPECT_EQ(bytes.substr(get_le(bytes, 0x50, 8), get_le(bytes, 0x48, 7)), image.xml);
  }
  // A limit all of it fits in still makes a split image, of one part.
  auto one = split(file, file.size() + 100);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
}

TEST(ImageSplit, ASolidRunStaysTogether) {
  TestImage image;
  image.blob(100, 'm', kMetadata | kCompressed);
  // Two resources make up the data of one run, 1200 stored bytes together, and both must land in
  // the same part.
  std::uint64_t first = image.add(600, 's'), second = image.add(600, 't');
  image.entries.push_back({600, kSolid | kCompressed, first, kSolidResource});
  image.entries.push_back({600, kSolid | kCompressed, second, kSolidResource});
  // These offsets count in the unpacked data of the run, so 1500 is valid although only 1200 bytes
  // are stored.
  for (std::uint64_t at : {0, 700, 1500})  // within the runs' data
    image.entries.push_back({200, kSolid, at, 200});
  image.blob(500, 'z');
  std::string file = image.bytes();
  const std::uint64_t fixed = 208 + image.xml.size();
  // Exactly the room the run needs: its 1200 bytes and five entries. Nothing else can share its
  // part, so the metadata comes before it and the last blob after it, which makes three.
  auto parts = split(file, fixed + 1200 + 5 * 50);
  ASSERT_TRUE(parts) << parts.error().render();
  ASSERT_EQ(parts->size(), 3u);
  std::string run = read_all((*parts)[1]);
  ASSERT_EQ(get_le(run, 0x30, 7), 5u * 50) << "both resources and the three entries of the run";
  std::uint64_t table_at = get_le(run, 0x38, 8);
  // The entries keep their order, the two resources first. Their offsets are positions in the
  // file, so they are followed to the data, while those of the blobs are compared as numbers.
  EXPECT_EQ(run.substr(get_le(run, table_at + 8, 8), 600), std::string(600, 's'));
  EXPECT_EQ(run.substr(get_le(run, table_at + 50 + 8, 8), 600), std::string(600, 't'));
  EXPECT_EQ(get_le(run, table_at + 100 + 8, 8), 0u) << "offsets within the run are kept";
  EXPECT_EQ(get_le(run, table_at + 150 + 8, 8), 700u);

  // A run more than a FAT32 file holds cannot be divided.
  auto refused = split(file, fixed + 1000);
  // 1000 bytes of room are fewer than the 1200 of the run, and the split fails instead of cutting
  // between its two resources.
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().render().find("a solid resource of the image"), std::string::npos)
      << refused.error().render();
}

TEST(ImageSplit, WhatCannotBeSplit) {
  // Builds a sound image and hands both it and its bytes to change. A fault in the header is
  // written straight into the bytes; one in the entries is made in the image, which is then laid
  // out again.
  auto changed = [](auto change) {
    TestImage image;
    image.blob(300, 'm', kMetadata | kCompressed);
    image.blob(1000, 'a');
    std::string file = image.bytes();
    change(image, file);
    return file;
  };
  // Each file has one thing wrong, so the error can be tied to it. The table of 49 bytes has both
  // its stored and its full size changed, which leaves the broken entry as the only fault.
  struct Case {
    const char* why;
    std::string file;
    const char* error;
  } cases[] = {
      {"no image at all", std::string(4096, 'x'), "not a Windows image"},
      {"shorter than a header", "MSWIM", "not a Windows image"},
      {"a header of another size",
       changed([](TestImage&, std::string& f) { put_le(f, 8, 200, 4); }), "a header of 200 bytes"},
      {"part 2 of a split image",
       changed([](TestImage&, std::string& f) { put_le(f, 40, 2, 2), put_le(f, 42, 3, 2); }),
       "split already"},
      {"an image still being written",
       changed([](TestImage&, std::string& f) { put_le(f, 0x10, 0x40, 4); }),
       "still being written"},
      {"a table past the end",
       changed([](TestImage&, std::string& f) { put_le(f, 56, f.size(), 8); }),
       "resource table is not where"},
      {"a table of part of an entry",
       changed([](TestImage&, std::string& f) { put_le(f, 48, 49, 7), put_le(f, 64, 49, 8); }),
       "resource table is not where"},
      {"a resource past the end", changed([](TestImage& image, std::string& f) {
         image.entries[1].offset = f.size();
         f = image.bytes();
       }),
       "lies outside the file"},
      {"a table naming another part", changed([](TestImage& image, std::string& f) {
         image.entries[1].part = 2;
         f = image.bytes();
       }),
       "names parts of a split image"},
      {"a solid run without its resource", changed([](TestImage& image, std::string& f) {
         image.entries.push_back({10, kSolid, 0, 10});
         f = image.bytes();
       }),
       "without its resource"},
  };
  // The limit of 1 MiB is far above the size of these files, so a refusal comes from the image and
  // not from a lack of room.
  for (const auto& c : cases) {
    auto parts = split(c.file, 1 << 20);
    ASSERT_FALSE(parts) << c.why;
    EXPECT_NE(parts.error().render().find(c.error), std::string::npos)
        << c.why << ": " << parts.error().render();
  }
}

}  // namespace
