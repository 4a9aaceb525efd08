#include "agent/usb/image_split.hpp"

#include <algorithm>

#include "common/little_endian.hpp"
#include "agent/wim/header.hpp"
#include "agent/wim/metadata.hpp"
#include "common/progress_text.hpp"

namespace usb {
namespace {

constexpr std::size_t kEntrySize = 50;
// In a resource table's entry: the resource, then the part that holds it.
constexpr std::size_t kEntryPartAt = 24;
// A real image's table lists some hundred thousand resources: 5 MB.
constexpr std::uint64_t kLargestTable = 256ull << 20;
// The size a solid resource's own entry gives in place of one: it holds many.
constexpr std::uint64_t kSolidResource = 0x100000000ull;

using wim::Resource;

// What moves as one into a part: a resource with its entry, or a solid run (its resources and
// the entries of what they hold), which cannot be divided.
struct Unit {
  std::vector<std::size_t> entries;  // in the table, in order
  std::vector<std::size_t> moved;    // those of them whose resource is copied (and moved)
  std::uint64_t bytes = 0;
  bool metadata = false;
  bool solid = false;
  std::uint64_t first_offset = 0;
};

// What the split works from: the header's bytes and fields, the XML data, the table's entries.
struct SplitSource {
  std::string header_bytes;
  wim::Header header;
  std::string xml;
  std::string entries;
};

// Reads the header, the XML data and the resource table, each checked for what a split needs.
Result<SplitSource> read_split_source(wim::ByteSource& source) {
  const std::uint64_t file_size = source.size();
  auto header_read = source.read(0, std::min<std::uint64_t>(wim::kHeaderSize, file_size));
  if (!header_read) return pass_on(header_read);
  std::string header_bytes = std::move(*header_read);
  if (header_bytes.size() < wim::kHeaderSize) return fail("not a Windows image (no MSWIM mark)");
  auto header = wim::read_header(header_bytes);
  if (!header) return pass_on(header);
  if (header->part != 1 || header->part_count != 1 || (header->flags & wim::kFlagSpanned))
    return fail("part of an image split already: its other parts are not here");
  if (header->flags & wim::kFlagBeingWritten)
    return fail("the image was still being written when it was copied");

  const Resource table = header->table;
  if ((table.flags & wim::kResourceCompressed) || table.stored != table.size ||
      table.size % kEntrySize != 0 || table.size > kLargestTable ||
      table.offset < wim::kHeaderSize || table.offset > file_size ||
      table.size > file_size - table.offset)
    return fail("the image's resource table is not where or what its header says");
  if (auto whole = wim::parse_header(header_bytes, file_size); !whole) return pass_on(whole);
  auto xml = source.read(header->xml.offset, header->xml.size);
  if (!xml) return with_context(std::move(xml), "read the image's XML data");
  auto table_read = source.read(table.offset, table.size);
  if (!table_read) return with_context(std::move(table_read), "read the image's resource table");
  return SplitSource{std::move(header_bytes), *header, std::move(*xml), std::move(*table_read)};
}

// The table's entries gathered into what moves as one, the images' metadata first, then the
// rest in the order it lies in the file.
Result<std::vector<Unit>> units_of(const std::string& entries, std::uint64_t file_size) {
  const std::size_t count = entries.size() / kEntrySize;
  std::vector<Unit> units;
  for (std::size_t i = 0; i < count;) {
    Unit unit;
    Resource first = wim::read_resource(entries, i * kEntrySize);
    unit.solid = (first.flags & wim::kResourceSolid) != 0;
    std::size_t end = i + 1;
    if (unit.solid) {
      while (end < count &&
             (wim::read_resource(entries, end * kEntrySize).flags & wim::kResourceSolid))
        ++end;
    }
    for (std::size_t j = i; j < end; ++j) {
      Resource resource = wim::read_resource(entries, j * kEntrySize);
      if (get_le(entries, j * kEntrySize + kEntryPartAt, 2) != 1)
        return fail("the image's resource table names parts of a split image");
      unit.entries.push_back(j);
      if (unit.solid && resource.size != kSolidResource) continue;  // lies within the run's
      if (resource.offset < wim::kHeaderSize || resource.offset > file_size ||
          resource.stored > file_size - resource.offset)
        return fail("a resource of the image lies outside the file");
      unit.moved.push_back(j);
      unit.bytes += resource.stored;
      unit.metadata = unit.metadata || (resource.flags & wim::kResourceMetadata);
    }
    if (unit.moved.empty()) return fail("a solid run of the image's table without its resource");
    unit.first_offset = wim::read_resource(entries, unit.moved.front() * kEntrySize).offset;
    units.push_back(std::move(unit));
    i = end;
  }
  // The images' metadata in part 1, then the rest in the order it lies in the file.
  std::stable_sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) {
    if (a.metadata != b.metadata) return a.metadata;
    return !a.metadata && a.first_offset < b.first_offset;
  });

  return units;
}

// Which units go into which part: a new one when the next unit would take this one past the
// limit (the metadata stays in part 1 all the same).
Result<std::vector<std::vector<const Unit*>>> plan_parts(const std::vector<Unit>& units,
                                                         std::uint64_t xml_size,
                                                         const SplitLimits& limits) {
  const std::uint64_t fixed = wim::kHeaderSize + xml_size;
  std::vector<std::vector<const Unit*>> parts(1);
  std::vector<std::uint64_t> sizes{fixed};
  for (const Unit& unit : units) {
    std::uint64_t adds = unit.bytes + unit.entries.size() * kEntrySize;
    if (fixed + adds > limits.file) {
      return fail(std::string(unit.solid ? "a solid resource of the image (many of its files "
                                           "compressed as one, which cannot be divided)"
                                         : "a file of the image") +
                  " takes " + format_byte_count(unit.bytes) +
                  ", more than a FAT32 file holds (4 GiB - 1 byte)");
    }
    if (sizes.back() + adds > limits.part && !parts.back().empty() && !unit.metadata) {
      parts.emplace_back();
      sizes.push_back(fixed);
    }
    parts.back().push_back(&unit);
    sizes.back() += adds;
  }
  for (std::size_t p = 0; p < parts.size(); ++p) {
    if (sizes[p] > limits.file)
      return fail("part " + std::to_string(p + 1) + " would take " + format_byte_count(sizes[p]) +
                  ", more than a FAT32 file holds");
  }
  if (parts.size() > 0xFFFF) return fail("more parts than a split image counts");

  return parts;
}

}  // namespace

Result<std::vector<ImagePart>> split_image(std::shared_ptr<wim::ByteSource> source,
                                           const std::string& stem,
                                           const std::array<std::uint8_t, 16>& guid,
                                           const SplitLimits& limits) {
  auto read = read_split_source(*source);
  if (!read) return pass_on(read);
  const wim::Header& header = read->header;
  const std::string& header_bytes = read->header_bytes;
  const std::string& entries = read->entries;
  const std::string& xml = read->xml;
  auto units = units_of(entries, source->size());
  if (!units) return pass_on(units);
  auto planned = plan_parts(*units, xml.size(), limits);
  if (!planned) return pass_on(planned);
  const auto& parts = *planned;

  auto xml_content = wim::memory_bytes(xml);
  std::vector<ImagePart> written;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    ImagePart part;
    part.name = stem + (p == 0 ? "" : std::to_string(p + 1)) + ".swm";
    std::uint64_t at = wim::kHeaderSize;
    std::string part_table;
    for (const Unit* unit : parts[p]) {
      for (std::size_t j : unit->entries) {
        std::string entry = entries.substr(j * kEntrySize, kEntrySize);
        if (std::find(unit->moved.begin(), unit->moved.end(), j) != unit->moved.end()) {
          Resource resource = wim::read_resource(entry, 0);
          part.content.push_back(Piece{resource.stored, nullptr, resource.offset});
          resource.offset = at;
          at += resource.stored;
          wim::write_resource(entry, 0, resource);
        }
        put_le(entry, kEntryPartAt, p + 1, 2);
        part_table += entry;
      }
    }
    auto image_content = source;
    for (Piece& piece : part.content) piece.content = image_content;
    std::erase_if(part.content, [](const Piece& piece) { return piece.length == 0; });

    wim::Header part_fields = header;
    part_fields.guid = guid;
    part_fields.part = static_cast<std::uint16_t>(p + 1);
    part_fields.part_count = static_cast<std::uint16_t>(parts.size());
    part_fields.flags |= wim::kFlagSpanned;
    part_fields.table = Resource{part_table.size(), wim::kResourceMetadata, at, part_table.size()};
    part_fields.xml.offset = at + part_table.size();
    part_fields.boot_metadata = Resource{};
    part_fields.boot_index = 0;
    part_fields.integrity = Resource{};
    std::string part_header = wim::write_header(part_fields, header_bytes);

    std::uint64_t table_size = part_table.size();
    part.content.insert(part.content.begin(),
                        Piece{wim::kHeaderSize, wim::memory_bytes(part_header), 0});
    part.content.push_back(Piece{table_size, wim::memory_bytes(std::move(part_table)), 0});
    part.content.push_back(Piece{xml.size(), xml_content, 0});
    part.size = total_length(part.content);
    written.push_back(std::move(part));
  }
  return written;
}

}  // namespace usb
