// An image file's header and XML data, made in memory: what is read, and every way a damaged
// or hostile one is refused.

#include <gtest/gtest.h>

#include "agent/wim/edition_choice.hpp"
#include "agent/wim/metadata.hpp"

namespace {

using wim::ImageInfo;

// UTF-16LE with its byte-order mark, as image files store their XML (ASCII text only here).
std::string utf16(std::string_view text) {
  std::string bytes = "\xFF\xFE";
  // The list appends both characters, the zero included. A text of n characters thus becomes 2 +
  // 2n bytes, which the 16 MiB case further down counts on.
  for (char c : text) bytes += {c, '\0'};
  return bytes;
}

// Little-endian, the lowest byte first. Bits beyond width are dropped, and the bytes must exist
// already, since indexing does not grow the string.
void put(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Describes an image file whose defaults make a header that is accepted, so a test changes just
// the field it is about. It is filled as an aggregate: xml and images must stay the first two
// members, because Fixture{text, 1} sets them by position.
struct Fixture {
  std::string xml;
  // Has to agree with the number of IMAGE elements in xml, or the file is refused for its count.
  std::uint32_t images = 2;
  // The length is given because the magic ends in zero bytes, which a plain literal would lose.
  std::string magic = std::string("MSWIM\0\0\0", 8);
  // Only the size the header claims; bytes() builds 208 bytes whatever stands here.
  std::uint32_t header_size = 208;
  std::uint16_t part = 1, parts = 1;
  std::uint8_t xml_flags = 0;
  std::optional<std::uint64_t> xml_size;    // what the header says; else the real size
  std::optional<std::uint64_t> xml_offset;  // else right after the header

  // The header, then the XML data.
  std::string bytes() const {
    std::string file(208, '\0');
    // A replacement magic must also be 8 bytes long, or every later field would shift.
    file.replace(0, 8, magic);
    put(file, 8, header_size, 4);
    put(file, 12, 0x10d00, 4);
    put(file, 40, part, 2);
    put(file, 42, parts, 2);
    put(file, 44, images, 4);
    std::uint64_t size = xml_size.value_or(xml.size());
    // Seven bytes only: the eighth byte of this word, at offset 79, holds the flags. The same size
    // is written again at 88, as the stored and the original size agree for data that is not
    // compressed.
    put(file, 72, size, 7);
    put(file, 79, xml_flags, 1);
    put(file, 80, xml_offset.value_or(208), 8);
    put(file, 88, size, 8);
    return file + xml;
  }
};

// extra goes in last, after a complete set of valid fields. A case can so add a second WINDOWS
// element with one bad value and leave the rest of the image as it was.
std::string image(int index, std::string_view edition, std::string_view extra = "") {
  return "<IMAGE INDEX=\"" + std::to_string(index) + "\"><TOTALBYTES>1000</TOTALBYTES>" +
         "<WINDOWS><ARCH>9</ARCH><EDITIONID>" + std::string(edition) +
         "</EDITIONID><INSTALLATIONTYPE>Client</INSTALLATIONTYPE><LANGUAGES><LANGUAGE>zh-CN" +
         "</LANGUAGE><DEFAULT>zh-CN</DEFAULT></LANGUAGES><VERSION><MAJOR>10</MAJOR><MINOR>0" +
         "</MINOR><BUILD>22631</BUILD></VERSION></WINDOWS><NAME>Windows 11 " +
         std::string(edition) + "</NAME>" + std::string(extra) + "</IMAGE>";
}

// Index 2 comes before index 1, so that reading in file order would show. The file's own
// TOTALBYTES of 5 differs from each image's 1000 for the same reason.
const std::string kTwoImages =
    "<WIM><TOTALBYTES>5</TOTALBYTES>" + image(2, "Professional") + image(1, "Core") + "</WIM>";

Result<std::vector<ImageInfo>> read(const Fixture& fixture) {
  // Held in a local so that the bytes last until read_images has returned.
  std::string bytes = fixture.bytes();
  wim::MemorySource source(bytes);
  return wim::read_images(source);
}

TEST(WimMetadata, EveryImageWithItsFieldsInIndexOrder) {
  auto images = read({utf16(kTwoImages)});
  ASSERT_TRUE(images) << images.error().render();
  ASSERT_EQ(images->size(), 2u);
  const ImageInfo& core = (*images)[0];
  EXPECT_EQ(core.index, 1u);
  EXPECT_EQ(core.name, "Windows 11 Core");
  EXPECT_EQ(core.edition_id, "Core");
  EXPECT_EQ(core.arch, 9u);
  // The extra parentheses keep the preprocessor from taking the commas inside the braces for
  // further macro arguments.
  EXPECT_EQ(core.version, (wim::Version{10, 0, 22631}));
  EXPECT_EQ(core.default_language, "zh-CN");
  EXPECT_EQ(core.installation_type, "Client");
  EXPECT_EQ(core.total_bytes, 1000u) << "the image's own, not the file's";
  EXPECT_EQ((*images)[1].edition_id, "Professional");
  EXPECT_EQ(wim::arch_name(9), "x64");
  EXPECT_EQ(wim::arch_name(std::nullopt), "?");
}

TEST(WimMetadata, DamagedOrHostileFilesAreRefused) {
  const std::string xml = utf16(kTwoImages);
  // Starts from a fixture that reads well and applies one change, so that the refusal can be put
  // down to that change.
  auto with = [&](auto change) {
    Fixture fixture{xml};
    change(fixture);
    return fixture;
  };
  // The numbers sit right at the limits. Offset 209 moves the XML's end one byte past the file's.
  // An offset of ~0ull - 4 plus the size wraps round to a small number, which a plain comparison
  // of the sum would let through. The size of 16 MiB + 2 stays even, so the limit answers and not
  // the check for an odd size.
  struct Case {
    const char* why;
    Fixture fixture;
    std::string error;  // the start of what is said
  } cases[] = {
      {"another file", with([](Fixture& f) { f.magic = "PK\3\4xxxx"; }), "not a Windows image"},
      {"a header of another size", with([](Fixture& f) { f.header_size = 200; }),
       "a header of 200 bytes"},
      {"no images", with([](Fixture& f) { f.images = 0; }), "0 images"},
      {"the XML stored compressed", with([](Fixture& f) { f.xml_flags = 0x04; }),
       "the XML data is stored compressed"},
      {"the XML one byte past the end", with([&](Fixture& f) { f.xml_offset = 209; }),
       "the XML data lies outside the file"},
      {"the XML inside the header", with([&](Fixture& f) { f.xml_offset = 100; }),
       "the XML data lies outside the file"},
      {"the XML at an offset that wraps", with([&](Fixture& f) { f.xml_offset = ~0ull - 4; }),
       "the XML data lies outside the file"},
      {"XML over 16 MiB", with([](Fixture& f) { f.xml_size = (16 << 20) + 2; }),
       "XML data of 16777218 bytes"},
      {"XML of an odd size", with([&](Fixture& f) { f.xml_size = xml.size() - 1; }),
       "XML data of an odd size"},
      {"XML of no size", with([](Fixture& f) { f.xml_size = 0; }), "XML data of an odd size"},
      {"the second part of a split image", with([](Fixture& f) { f.part = 2, f.parts = 2; }),
       "part 2 of a split image"},
      {"no byte-order mark", with([&](Fixture& f) { f.xml = xml.substr(2); }),
       "the XML data has no UTF-16LE byte-order mark"},
      {"an encrypted ESD", with([](Fixture& f) {
         // Two images, as the header counts, so that the ENCRYPTED element is the one thing wrong.
         f.xml = utf16("<WIM>" + image(1, "Core") + image(2, "Pro") +
                       "<ESD><ENCRYPTED><KEY>x</KEY></ENCRYPTED></ESD></WIM>");
       }),
       "an encrypted ESD"},
      {"an index twice", with([](Fixture& f) {
         // There are two elements, so the count agrees with the header and only the repeated index
         // can give the file away.
         f.xml = utf16("<WIM>" + image(1, "Core") + image(1, "Pro") + "</WIM>");
       }),
       "image 1 twice"},
      {"an index missing",
       with([](Fixture& f) { f.xml = utf16("<WIM>" + image(1, "Core") + "</WIM>"); }),
       "the header counts 2 images, the XML data 1"},
      {"an index past the count", with([](Fixture& f) {
         // Again two elements for a count of two; the index 3 is what lies out of range.
         f.xml = utf16("<WIM>" + image(1, "Core") + image(3, "Pro") + "</WIM>");
       }),
       "image 3 of 2"},
      {"an image without an index",
       with([](Fixture& f) { f.xml = utf16("<WIM><IMAGE></IMAGE></WIM>"); }),
       "XML data: an image without an INDEX"},
      {"an index that is no number",
       with([](Fixture& f) { f.xml = utf16("<WIM><IMAGE INDEX=\"one\"></IMAGE></WIM>"); }),
       "XML data: an image's INDEX is not a number"},
      {"an ARCH that is no number", with([](Fixture& f) {
         // The image's first ARCH is a valid 9; the bad value follows in a second WINDOWS element
         // and must be refused all the same.
         f.xml = utf16("<WIM>" + image(1, "Core", "<WINDOWS><ARCH>x64</ARCH></WINDOWS>") +
                       image(2, "Pro") + "</WIM>");
       }),
       "XML data: WINDOWS/ARCH is not a number"},
      {"a build past 32 bits", with([](Fixture& f) {
         // 4294967296 is 2^32, one more than 32 bits hold. It must be refused, not cut down to 0.
         f.xml = utf16(
             "<WIM>" +
             image(1, "Core", "<WINDOWS><VERSION><BUILD>4294967296</BUILD></VERSION></WINDOWS>") +
             image(2, "Pro") + "</WIM>");
       }),
       "XML data: WINDOWS/VERSION/BUILD is not a number"},
      {"another root", with([](Fixture& f) { f.xml = utf16("<IMAGE INDEX=\"1\"/>"); }),
       "XML data: the root is no WIM element"},
      {"a document type declaration that could expand entities", with([](Fixture& f) {
         // The declaration itself is refused, so the entity is never expanded.
         f.xml = utf16("<!DOCTYPE WIM [<!ENTITY a \"aaaa\">]><WIM>&a;</WIM>");
       }),
       "XML data: a document type declaration"},
      {"elements nested past the limit", with([](Fixture& f) {
         std::string deep;
         for (int i = 0; i < 40; ++i) deep += "<A>";
         f.xml = utf16("<WIM>" + deep + "</WIM>");
       }),
       "XML data: elements nested too deep"},
      {"a field past its limit", with([](Fixture& f) {
         // One byte over the limit. The header still counts two images while the XML has one, so
         // the expected message also shows that the field is judged before the count.
         f.xml = utf16("<WIM><IMAGE INDEX=\"1\"><NAME>" + std::string(4097, 'n') +
                       "</NAME></IMAGE></WIM>");
       }),
       "XML data: a field longer than 4096 bytes"},
      {"malformed XML", with([](Fixture& f) { f.xml = utf16("<WIM><IMAGE INDEX=\"1\"></WIM>"); }),
       "XML data: mismatched tag"},
  };
  for (const auto& c : cases) {
    auto images = read(c.fixture);
    // Ends the test on a file that was read, as the next check needs an error to render.
    ASSERT_FALSE(images) << c.why;
    // Only the start is compared, so a message may go on with details.
    EXPECT_TRUE(images.error().render().starts_with(c.error))
        << c.why << ": " << images.error().render();
  }
}

TEST(WimMetadata, TheLimitsHold) {
  // A field of exactly the most bytes, and XML declared at exactly 16 MiB that the file holds.
  Fixture longest{
      utf16("<WIM><IMAGE INDEX=\"1\"><NAME>" + std::string(4096, 'n') + "</NAME></IMAGE></WIM>"),
      1};
  auto images = read(longest);
  ASSERT_TRUE(images) << images.error().render();
  EXPECT_EQ((*images)[0].name.size(), 4096u);

  std::string padded = "<WIM><IMAGE INDEX=\"1\"/></WIM>";
  // 16 MiB less the 2 bytes of the mark, halved, is 8,388,607 characters; blanks fill what the 29
  // characters of XML leave. Blanks after the root element are still well-formed XML.
  padded += std::string(((16 << 20) - 2) / 2 - padded.size(), ' ');
  Fixture largest{utf16(padded), 1};
  ASSERT_EQ(largest.xml.size(), 16u << 20);
  images = read(largest);
  EXPECT_TRUE(images) << images.error().render();

  // A header cut short.
  std::string bytes = Fixture{utf16(kTwoImages)}.bytes().substr(0, 207);
  // One byte short of the 208 a header takes, with everything before it intact.
  wim::MemorySource source(bytes);
  auto cut = wim::read_images(source);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().render(), "too short for a header");
}

}  // namespace

namespace {

// The defaults are an x64 Windows 11 client in English, so each case below spells out only what
// sets its image apart.
ImageInfo an_image(std::uint32_t index, std::string edition, std::uint32_t arch = 9,
                   std::uint32_t build = 22631, std::string type = "Client",
                   std::string language = "en-US") {
  ImageInfo image;
  image.index = index;
  image.name = "image " + std::to_string(index);
  image.edition_id = std::move(edition);
  image.arch = arch;
  image.version = {10, 0, build};
  image.installation_type = std::move(type);
  image.default_language = std::move(language);
  return image;
}

// The filters are tried one at a time: edition, installation type, architecture, build, then
// language. Windows 10 and 11 both call themselves version 10.0, so only the build, 19045 against
// 22631, tells them apart.
TEST(EditionChoice, WhichImageIsTheEditionAskedFor) {
  struct Case {
    const char* why;
    const char* sku;
    // When set, it replaces the edition that the SKU stands for.
    std::optional<std::string> edition_id;
    std::vector<ImageInfo> images;
    std::string language;
    std::optional<std::uint32_t> chosen;  // none: refused
  } cases[] = {
      {"Home as its single-language form",
       "win11-home-x64",
       std::nullopt,
       {an_image(1, "Professional"), an_image(2, "CoreSingleLanguage")},
       "",
       2},
      {"CoreN is another edition",
       "win11-home-x64",
       std::nullopt,
       {an_image(1, "CoreN")},
       "",
       std::nullopt},
      {"setup media and servers are no client system",
       "win11-pro-x64",
       std::nullopt,
       {an_image(1, "Professional", 9, 22631, "WindowsPE"),
        an_image(2, "Professional", 9, 22631, "Server"), an_image(3, "Professional")},
       "",
       3},
      {"another architecture",
       "win11-pro-x64",
       std::nullopt,
       {an_image(1, "Professional", 12)},
       "",
       std::nullopt},
      {"Windows 10 is not Windows 11",
       "win11-pro-x64",
       std::nullopt,
       {an_image(1, "Professional", 9, 19045)},
       "",
       std::nullopt},
      {"the catalog's EDITIONID in place of the SKU's",
       "win11-pro-x64",
       "Education",
       {an_image(1, "Professional"), an_image(2, "Education")},
       "",
       2},
      {"of several, the one in this computer's language",
       "win11-pro-x64",
       std::nullopt,
       {an_image(1, "Professional"), an_image(2, "Professional", 9, 22631, "Client", "zh-CN")},
       "zh-CN",
       2},
      {"of several in no such language, the first",
       "win11-pro-x64",
       std::nullopt,
       {an_image(1, "Professional"), an_image(2, "Professional")},
       "de-DE",
       1},
  };
  for (const auto& c : cases) {
    auto wanted = wim::wanted_edition(c.sku, c.edition_id);
    ASSERT_TRUE(wanted) << c.why;
    auto chosen = wim::choose_image(c.images, *wanted, c.language);
    // Both must be present or both absent, so *c.chosen below is never read when empty.
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value()) << c.why;
    if (chosen) {
      // The index the image carries is compared, not its place in the list.
      EXPECT_EQ(chosen->image->index, *c.chosen) << c.why;
    }
  }
  EXPECT_FALSE(wim::wanted_edition("custom", std::nullopt)) << "nothing to check against";
  // The list is a temporary that ends with this statement; the checks below read the note alone.
  auto several = wim::choose_image({an_image(1, "Professional"), an_image(2, "Professional")},
                                   *wim::wanted_edition("win11-pro-x64", std::nullopt), "");
  ASSERT_TRUE(several);
  // In "1 image 1" the first number is the index and "image 1" is the name an_image gave it.
  EXPECT_EQ(
      several->note,
      "2 images are Windows 11 Pro x64: took the first, 1 image 1 (Professional, x64, 22631)");
}

}  // namespace
