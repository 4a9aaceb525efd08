/*
 * Reads what an image file says about itself: the header, then the XML data it points to, which
 * becomes a list of images sorted by index. read_image_file() drives this: parse_header() vets the
 * header before its offset and sizes are used for the next read, and parse_image_xml() streams the
 * XML through expat into an XmlReader and holds the result against the header's image count. Split
 * files pass here when they are part 1; check_whole_image() is the separate test for callers that
 * need the whole image.
 */
#include "agent/wim/metadata.hpp"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "common/text.hpp"

namespace wim {
namespace {

// Elements nest a handful deep in real metadata; a field's text is a name or a number.
constexpr std::size_t kDeepestNesting = 32;
constexpr std::size_t kLongestField = 4096;

// A field's number: decimal digits, blanks around them allowed.
std::optional<std::uint64_t> number(std::string_view text) {
  text = trim_unicode_space(text);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: " 22631 " gives 22631, while "10.0", "-1", an empty text and a
  // value over 64 bits give none.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads the metadata's elements as they stream past; the first fault stops the parser.
struct XmlReader {
  XML_Parser parser = nullptr;
  std::string path;  // "WIM/IMAGE/WINDOWS", the element being read and its ancestors
  // The length `path` had before each open element was added, so that end() can cut it back: 0, 3
  // and 9 inside WIM/IMAGE/NAME.
  std::vector<std::size_t> path_lengths;
  std::string text;  // of the element being read
  std::vector<ImageInfo> images;
  bool encrypted = false;
  std::optional<std::string> fault;

  void stop(std::string why) {
    // Expat may still make a callback after being stopped, so the first fault is kept and later
    // ones are dropped.
    if (!fault) fault = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }

  void start(const char* name, const char** attributes) {
    if (path_lengths.size() == kDeepestNesting) return stop("elements nested too deep");
    path_lengths.push_back(path.size());
    if (!path.empty()) path += '/';
    path += name;
    // Drops the parent's text so far: a field's value is the text since the last tag.
    text.clear();
    if (path_lengths.size() == 1 && path != "WIM") return stop("the root is no WIM element");
    if (path == "WIM/IMAGE") {
      if (images.size() == kMostImages)
        return stop("more than " + std::to_string(kMostImages) + " images");
      ImageInfo& image = images.emplace_back();
      // Expat passes names and values in turn, ended by a null pointer.
      for (const char** attribute = attributes; *attribute != nullptr; attribute += 2) {
        if (std::string_view(attribute[0]) != "INDEX") continue;
        auto index = number(attribute[1]);
        if (!index || *index == 0 || *index > kMostImages)
          return stop("an image's INDEX is not a number from 1 to " + std::to_string(kMostImages));
        image.index = static_cast<std::uint32_t>(*index);
      }
      // The loop refuses a written 0, so 0 here means that the attribute was absent.
      if (image.index == 0) return stop("an image without an INDEX");
    } else if (path == "WIM/ESD/ENCRYPTED") {
      // Only noted here; parse_image_xml() refuses the file once the XML has proved well-formed.
      encrypted = true;
    }
  }

  void characters(std::string_view piece) {
    // Expat may deliver one text in several pieces, so the limit is on their sum.
    if (text.size() + piece.size() > kLongestField)
      return stop("a field longer than " + std::to_string(kLongestField) + " bytes");
    text += piece;
  }

  void end() {
    // Must run before the path and text are reset, as it uses both. The trailing slash leaves out
    // the IMAGE element itself, and the last image is the one still open.
    if (!images.empty() && path.starts_with("WIM/IMAGE/")) take(images.back());
    path.resize(path_lengths.back());
    path_lengths.pop_back();
    text.clear();
  }

  // A field of the image being read, from the text of the element that just ended.
  void take(ImageInfo& image) {
    // Cuts off the ten characters of "WIM/IMAGE/", leaving "WINDOWS/VERSION/BUILD", say.
    std::string_view field = std::string_view(path).substr(10);
    std::string value(trim_unicode_space(text));
    auto as_number = [&](auto& into, std::uint64_t most) {
      auto parsed = number(value);
      // Checked before the narrowing cast: 4294967296 as a build is refused instead of becoming 0.
      if (!parsed || *parsed > most) return stop(std::string(field) + " is not a number");
      into = static_cast<std::remove_reference_t<decltype(into)>>(*parsed);
    };
    if (field == "NAME")
      image.name = value;
    else if (field == "DISPLAYNAME")
      image.display_name = value;
    else if (field == "TOTALBYTES")
      as_number(image.total_bytes, UINT64_MAX);
    else if (field == "WINDOWS/EDITIONID")
      image.edition_id = value;
    else if (field == "WINDOWS/INSTALLATIONTYPE")
      image.installation_type = value;
    else if (field == "WINDOWS/LANGUAGES/DEFAULT")
      image.default_language = value;
    else if (field == "WINDOWS/VERSION/MAJOR")
      as_number(image.version.major, UINT32_MAX);
    else if (field == "WINDOWS/VERSION/MINOR")
      as_number(image.version.minor, UINT32_MAX);
    else if (field == "WINDOWS/VERSION/BUILD")
      as_number(image.version.build, UINT32_MAX);
    else if (field == "WINDOWS/ARCH") {
      std::uint32_t arch = 0;
      as_number(arch, UINT32_MAX);
      image.arch = arch;
    }
  }
};

}  // namespace

Result<Header> parse_header(std::string_view bytes, std::uint64_t file_size) {
  if (file_size < kHeaderSize) return fail("too short for a header");
  auto read = read_header(bytes);
  if (!read) return read;
  Header header = *read;
  if (header.part_count == 0 || header.part > header.part_count) {
    return fail("part " + std::to_string(header.part) + " of " + std::to_string(header.part_count) +
                " of a split image");
  }
  // Part 1 of several goes on from here, so a split image can still be listed.
  if (header.part != 1) {
    return fail("part " + std::to_string(header.part) + " of a split image: its metadata is " +
                "in part 1");
  }
  // This bound also limits the index table that parse_image_xml() allocates from the count.
  if (header.image_count == 0 || header.image_count > kMostImages)
    return fail(std::to_string(header.image_count) + " images");
  const Resource& xml = header.xml;
  if (xml.flags & kResourceCompressed) return fail("the XML data is stored compressed");
  if (xml.stored != xml.size) return fail("the XML data's stored and full sizes differ");
  if (xml.size > kLargestXml)
    return fail("XML data of " + std::to_string(xml.size) + " bytes, more than 16 MiB");
  // UTF-16 comes in units of two bytes, and the byte-order mark alone takes one unit.
  if (xml.size < 2 || xml.size % 2 != 0)
    return fail("XML data of an odd size (" + std::to_string(xml.size) + " bytes)");
  // Subtracting from the file size avoids an overflowing sum: in a file of 1000 bytes, 200 at
  // offset 900 fail because only 100 remain.
  if (xml.offset < kHeaderSize || xml.offset > file_size || xml.size > file_size - xml.offset)
    return fail("the XML data lies outside the file");
  return header;
}

// Expects an image count and an XML size that parse_header() has passed; its 16 MiB limit keeps
// the size within the int that expat takes.
Result<std::vector<ImageInfo>> parse_image_xml(std::string_view xml, std::uint32_t image_count) {
  if (!xml.starts_with("\xFF\xFE")) return fail("the XML data has no UTF-16LE byte-order mark");
  XmlReader reader;
  // Frees the parser on every return. It is declared after the reader, so it goes first and never
  // outlives the user data it points to.
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate(nullptr), XML_ParserFree);
  if (!parser) return fail("out of memory for the XML parser");
  reader.parser = parser.get();
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(
      parser.get(),
      [](void* user, const XML_Char* name, const XML_Char** attributes) {
        static_cast<XmlReader*>(user)->start(name, attributes);
      },
      [](void* user, const XML_Char*) { static_cast<XmlReader*>(user)->end(); });
  XML_SetCharacterDataHandler(parser.get(), [](void* user, const XML_Char* data, int length) {
    static_cast<XmlReader*>(user)->characters(
        std::string_view(data, static_cast<std::size_t>(length)));
  });
  // Metadata needs no declarations: one would only bring entities that expand.
  XML_SetStartDoctypeDeclHandler(
      parser.get(), [](void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<XmlReader*>(user)->stop("a document type declaration");
      });
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  // XML_TRUE marks this as the last piece, so a document that is cut short is an error.
  if (XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) !=
      XML_STATUS_OK) {
    // A stopped parser reports only that it was aborted; the reader's own fault says why.
    if (reader.fault) return fail("XML data: " + *reader.fault);
    return fail("XML data: " + std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) +
                " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get())));
  }
  if (reader.encrypted) return fail("an encrypted ESD: its files cannot be read");
  std::vector<ImageInfo> images = std::move(reader.images);
  // One slot for each index from 1 to the count; slot 0 stays unused.
  std::vector<bool> seen(image_count + 1, false);
  for (const ImageInfo& image : images) {
    if (image.index > image_count)
      return fail("image " + std::to_string(image.index) + " of " + std::to_string(image_count));
    if (seen[image.index]) return fail("image " + std::to_string(image.index) + " twice");
    seen[image.index] = true;
  }
  // With indexes in range and none twice, an equal count means that each index from 1 to
  // image_count is there once.
  if (images.size() != image_count) {
    return fail("the header counts " + std::to_string(image_count) + " images, the XML data " +
                std::to_string(images.size()));
  }
  std::sort(images.begin(), images.end(),
            [](const ImageInfo& a, const ImageInfo& b) { return a.index < b.index; });
  return images;
}

Result<ImageFile> read_image_file(ByteSource& source) {
  // A file shorter than a header is read as far as it goes, so that parse_header() can call it too
  // short.
  auto head = source.read(0, std::min<std::uint64_t>(kHeaderSize, source.size()));
  if (!head) return with_context(std::move(head), "read the header");
  auto header = parse_header(*head, source.size());
  if (!header) return pass_on(header);
  auto xml = source.read(header->xml.offset, static_cast<std::size_t>(header->xml.size));
  if (!xml) return with_context(std::move(xml), "read the XML data");
  auto images = parse_image_xml(*xml, header->image_count);
  if (!images) return pass_on(images);
  return ImageFile{*header, std::move(*images)};
}

Result<std::vector<ImageInfo>> read_images(ByteSource& source) {
  auto file = read_image_file(source);
  if (!file) return pass_on(file);
  return std::move(file->images);
}

Result<void> check_whole_image(const Header& header) {
  if (header.part_count <= 1) return {};
  return fail(Error("part 1 of " + std::to_string(header.part_count) +
                        " of a split image (.swm): WinPE cannot apply it without its other "
                        "parts; use the whole image (.wim or .esd)",
                    ErrorKind::PartOfSplitImage));
}

// Numbers without a name here are shown as they are, and a missing one as "?".
std::string arch_name(std::optional<std::uint32_t> arch) {
  if (!arch) return "?";
  switch (*arch) {
    case 0:
      return "x86";
    case 9:
      return "x64";
    case 12:
      return "arm64";
    default:
      return std::to_string(*arch);
  }
}

}  // namespace wim
