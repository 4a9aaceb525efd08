/*
 * Opens a zip archive, builds its entry list from the central directory and streams single entries
 * out decompressed. Opening goes from the back of the file to the front: the end record gives the
 * directory's place, the directory gives the entries, and the local headers give where the data
 * starts. Extraction relies on the offsets worked out then, so it takes entries that an opened
 * archive listed. Sizes and offsets read from the file are checked against the bytes present,
 * mostly by subtraction so that a huge value cannot wrap.
 */
#include "agent/zip/archive.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "agent/zip/decoders.hpp"
#include "common/path_text.hpp"
#include "common/little_endian.hpp"
#include "common/text.hpp"

namespace zip {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
// The end record without its comment. The comment's length is a 16-bit field, so the record starts
// within the last 22 + 65535 = 65557 bytes of the file.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLongestComment = 0xFFFF;

// Little-endian fields, read with bounds checks.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  // Both halves are needed: at_ may already be past the end, where the subtraction wraps to a huge
  // number. With 10 bytes and at_ at 12 the first test passes and the second refuses.
  bool has(std::size_t count) const { return data_.size() - at_ >= count && at_ <= data_.size(); }
  std::uint64_t number(std::size_t bytes) {
    std::uint64_t value = get_le(data_, at_, bytes);
    at_ += bytes;
    return value;
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(number(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
  std::uint64_t u64() { return number(8); }
  // substr shortens a piece that runs past the end, while at_ still moves by the full count, so
  // callers ask has() first.
  std::string_view bytes(std::size_t count) {
    std::string_view piece = data_.substr(at_, count);
    at_ += count;
    return piece;
  }
  void skip(std::size_t count) { at_ += count; }
  std::size_t position() const { return at_; }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

// Code page 437, the characters above ASCII, for names not flagged as UTF-8.
constexpr auto kCodePage437 = std::to_array<char16_t>({
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
});
static_assert(kCodePage437.size() == 128, "one character for each byte from 0x80 to 0xFF");

// A name flagged as UTF-8 that is not valid UTF-8 is read as code page 437 as well, so the result
// is valid UTF-8 whatever the archive holds. Byte 0x81 is table entry 1, U+00FC, written as C3 BC;
// byte 0xB0 is entry 48, U+2591, written as E2 96 91. The table holds nothing above U+FFFF, so
// three bytes are enough.
std::string name_as_utf8(std::string_view raw, bool flagged_utf8) {
  bool ascii = std::all_of(raw.begin(), raw.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii || (flagged_utf8 && is_valid_utf8(raw))) return std::string(raw);
  std::string text;
  for (char c : raw) {
    unsigned char byte = static_cast<unsigned char>(c);
    char32_t code = byte < 0x80 ? byte : kCodePage437[byte - 0x80];
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text;
}

// The entry's compressed bytes, read from the archive in large pieces.
class RangeSource : public Source {
 public:
  RangeSource(platform::File& file, std::uint64_t offset, std::uint64_t size)
      : file_(file), offset_(offset), left_(size), buffer_(kPieceSize, '\0') {}

  // An empty view means the end of the entry. The view points into buffer_, which the next call
  // overwrites, so a piece must be used up before asking for another. A read may give less than
  // was asked for: the offset and the count move by what came.
  Result<std::string_view> next() override {
    if (left_ == 0) return std::string_view();
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_.size()));
    auto got = file_.read_at(offset_, buffer_.data(), want);
    if (!got) return pass_on(got);
    // Returned as an empty view, this would look like the regular end of the entry.
    if (*got == 0) return fail("archive ends inside an entry");
    offset_ += *got;
    left_ -= *got;
    return std::string_view(buffer_.data(), *got);
  }

 private:
  platform::File& file_;
  std::uint64_t offset_;
  std::uint64_t left_;
  std::string buffer_;
};

// Does no size check of its own: extract() counts what passes through `out` and compares it with
// the declared size.
Result<void> decode_stored(Source& in, const ByteSink& out) {
  for (;;) {
    auto piece = in.next();
    if (!piece) return pass_on(piece);
    if (piece->empty()) return {};
    if (auto written = out(*piece); !written) return written;
  }
}

std::string method_name(std::uint16_t method) {
  switch (method) {
    case 0:
      return "stored";
    case 8:
      return "deflate";
    case 9:
      return "deflate64";
    case 12:
      return "bzip2";
    case 14:
      return "LZMA";
    case 93:
      return "Zstandard";
    case 95:
      return "XZ";
    default:
      return "method " + std::to_string(method);
  }
}

}  // namespace

// The name decides first, whatever system made the archive; the attributes are read by that
// system's rules. Made by 0x031E is system 3, Unix, whose mode is in the upper 16 bits: attributes
// 0x41ED0000 give 0x41ED, octal 040755, a directory.
bool Entry::is_directory() const {
  if (name.ends_with('/') || name.ends_with('\\')) return true;
  constexpr std::uint32_t kDosDirectory = 0x10, kUnixTypeMask = 0170000, kUnixDirectory = 0040000;
  switch (made_by >> 8) {
    case 0:   // MS-DOS and OS/2 (FAT)
    case 6:   // OS/2 HPFS
    case 10:  // Windows NTFS
    case 14:  // VFAT
      return (external_attributes & kDosDirectory) != 0;
    case 3:  // Unix
      return ((external_attributes >> 16) & kUnixTypeMask) == kUnixDirectory;
    default:
      return false;
  }
}

Result<Archive> Archive::open(const std::filesystem::path& path) {
  auto file = platform::File::open_for_reading(path);
  if (!file) return pass_on(file);
  auto size = file->size();
  if (!size) return with_context(std::move(size), "open " + path_text(path));
  Archive archive(std::move(*file), *size);
  if (auto read = archive.read_central_directory(); !read)
    return with_context(std::move(read), "open " + path_text(path));
  return archive;
}

Result<std::string> Archive::read_exactly(std::uint64_t offset, std::size_t size) {
  // Written without offset + size, which could wrap for an offset taken from the file. It also
  // comes before the allocation, so a false size cannot ask for more memory than the file is long.
  if (offset > size_ || size > size_ - offset) return fail("archive is truncated");
  std::string data(size, '\0');
  auto got = file_.read_full_at(offset, data.data(), size);
  if (!got) return pass_on(got);
  if (*got < size) return fail("archive is truncated");
  return data;
}

Result<Archive::DirectoryPlace> Archive::find_central_directory() {
  if (size_ < kEndSize) return fail("not a zip archive: no end of central directory");
  std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(size_, kEndSize + kLongestComment));
  std::uint64_t tail_offset = size_ - tail_size;
  auto tail = read_exactly(tail_offset, tail_size);
  if (!tail) return pass_on(tail);

  // The end record is the last signature whose comment runs exactly to the end of the file.
  std::optional<std::size_t> end_at;
  // Goes backwards from the last place where a whole record fits, down to and including 0. With a
  // tail of 122 bytes the first place tried is 100.
  for (std::size_t at = tail_size - kEndSize + 1; at-- > 0;) {
    Reader record(std::string_view(*tail).substr(at));
    if (record.u32() != kEndSignature) continue;
    record.skip(16);
    // The signature's four bytes may also occur inside a comment or in entry data, so the comment
    // length must fit exactly. In a tail of 1000 bytes, a record at 968 needs a comment of 10.
    if (at + kEndSize + record.u16() == tail_size) {
      end_at = at;
      break;
    }
  }
  if (!end_at) return fail("not a zip archive: no end of central directory");

  Reader end(std::string_view(*tail).substr(*end_at));
  end.skip(4);
  std::uint16_t disk = end.u16(), directory_disk = end.u16();
  end.skip(2);
  DirectoryPlace place;
  place.count = end.u16();
  place.size = end.u32();
  place.offset = end.u32();
  if (disk != 0 || directory_disk != 0) {
    // 0xFFFF in either field is how ZIP64 says that the real number is in the wide record, so it
    // is not taken for a volume number.
    if (disk != 0xFFFF && directory_disk != 0xFFFF)
      return fail("multi-volume zip archives are not supported");
  }

  // A ZIP64 archive's end record says where the full-width one is, in a locator just before.
  std::uint64_t end_offset = tail_offset + *end_at;
  // No room for a 20-byte locator, so the plain record stands; without this test the subtraction
  // below would wrap.
  if (end_offset < 20) return place;
  auto locator_bytes = read_exactly(end_offset - 20, 20);
  if (!locator_bytes) return pass_on(locator_bytes);
  Reader locator(*locator_bytes);
  if (locator.u32() != kZip64LocatorSignature) return place;
  locator.skip(4);
  std::uint64_t record_offset = locator.u64();
  auto record_bytes = read_exactly(record_offset, 56);
  if (!record_bytes) return fail("damaged zip64 end of central directory");
  Reader record(*record_bytes);
  if (record.u32() != kZip64EndSignature) return fail("damaged zip64 end of central directory");
  // Passes the record's own size, two versions, two disk numbers and the count for this disk: 28
  // bytes after the signature, which leads to the total count at offset 32.
  record.skip(8 + 2 + 2 + 4 + 4 + 8);
  place.count = record.u64();
  place.size = record.u64();
  place.offset = record.u64();
  return place;
}

namespace {

// The central directory's entry `number`, from `reader` on.
Result<Entry> read_entry(Reader& reader, std::uint64_t number) {
  // 46 bytes is the fixed part of an entry, so this one test covers the reads down to the local
  // header offset.
  if (!reader.has(46) || reader.u32() != kCentralSignature)
    return fail("damaged zip archive: bad central directory entry " + std::to_string(number));
  Entry entry;
  entry.made_by = reader.u16();
  reader.skip(2);
  entry.flags = reader.u16();
  entry.method = reader.u16();
  reader.skip(4);
  entry.crc32 = reader.u32();
  entry.compressed_size = reader.u32();
  entry.uncompressed_size = reader.u32();
  // Declarators are evaluated from left to right, so the three lengths are read in the order they
  // are stored.
  std::uint16_t name_size = reader.u16(), extra_size = reader.u16(), comment_size = reader.u16();
  reader.skip(4);
  entry.external_attributes = reader.u32();
  entry.local_header_offset = reader.u32();
  if (!reader.has(std::size_t(name_size) + extra_size + comment_size))
    return fail("damaged zip archive: bad central directory entry " + std::to_string(number));
  std::string_view raw_name = reader.bytes(name_size);
  Reader extra(reader.bytes(extra_size));
  // The comment is not used, but the next call goes on from where this one leaves the reader.
  reader.skip(comment_size);

  // ZIP64: the fields that overflowed 32 bits are in the extra field, in this order.
  while (extra.has(4)) {
    std::uint16_t id = extra.u16(), length = extra.u16();
    // A block that claims more than is left ends the search without failing the entry; so do fewer
    // than four spare bytes.
    if (!extra.has(length)) break;
    Reader field(extra.bytes(length));
    if (id != 0x0001) continue;
    for (std::uint64_t* value :
         {&entry.uncompressed_size, &entry.compressed_size, &entry.local_header_offset}) {
      // Only a field at its 32-bit maximum has a value here. With a compressed size of 5 and an
      // uncompressed size of 0xFFFFFFFF, the first 8 bytes are the uncompressed size and the
      // compressed size takes none.
      if (*value == 0xFFFFFFFF) {
        if (!field.has(8))
          return fail("damaged zip64 extra field in entry " + std::to_string(number));
        *value = field.u64();
      }
    }
  }
  entry.name = name_as_utf8(raw_name, (entry.flags & 0x0800) != 0);
  return entry;
}

}  // namespace

Result<void> Archive::read_central_directory() {
  auto place = find_central_directory();
  if (!place) return pass_on(place);
  if (place->offset > size_ || place->size > size_ - place->offset)
    return fail("damaged zip archive: central directory lies outside the file");
  auto directory = read_exactly(place->offset, static_cast<std::size_t>(place->size));
  if (!directory) return pass_on(directory);

  Reader reader(*directory);
  // The count comes from the file and may be any 64-bit number, so the reservation is capped at
  // 1048576 entries. A larger true count still works, as the vector grows; a false one fails in
  // read_entry once the directory's bytes run out.
  entries_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(place->count, 1 << 20)));
  for (std::uint64_t i = 0; i < place->count; ++i) {
    auto entry = read_entry(reader, i);
    if (!entry) return pass_on(entry);
    entries_.push_back(std::move(*entry));
  }
  return locate_entry_data(place->offset);
}

// The start of the data must come from the local header, whose extra field may differ in length
// from the one in the central directory.
Result<void> Archive::locate_entry_data(std::uint64_t directory_offset) {
  // Points into entries_, which must not grow while the ranges are in use.
  struct Range {
    std::uint64_t begin, end;
    const Entry* entry;
  };
  std::vector<Range> ranges;
  ranges.reserve(entries_.size());
  for (Entry& entry : entries_) {
    auto header = read_exactly(entry.local_header_offset, 30);
    if (!header) return fail("damaged zip archive: local header of " + entry.name + " is missing");
    Reader local(*header);
    if (local.u32() != kLocalSignature)
      return fail("damaged zip archive: bad local header of " + entry.name);
    local.skip(22);
    // Read in its own statement: inside one sum the order of two u16() calls would not be fixed.
    std::uint64_t name_size = local.u16();
    // A header at 100 with a name of 5 bytes and an extra field of 9 puts the data at 100 + 30 + 5
    // + 9 = 144.
    entry.data_offset = entry.local_header_offset + 30 + name_size + local.u16();
    // Entries lie before the central directory that lists them.
    if (entry.data_offset > directory_offset ||
        entry.compressed_size > directory_offset - entry.data_offset) {
      return fail("damaged zip archive: data of " + entry.name + " lies outside the file");
    }
    // The range begins at the local header, not at the data, so two directory entries that share
    // one header also overlap.
    ranges.push_back(
        {entry.local_header_offset, entry.data_offset + entry.compressed_size, &entry});
  }
  // Two entries sharing bytes would let a small archive unpack to any size.
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.begin < b.begin; });
  // Once sorted by start, comparing neighbours is enough: if each range ends by the start of the
  // next, no two can meet. 0 to 50 and 50 to 90 pass; 0 to 50 and 40 to 90 are refused.
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].begin < ranges[i - 1].end) {
      return fail("damaged zip archive: entries " + ranges[i - 1].entry->name + " and " +
                  ranges[i].entry->name + " overlap");
    }
  }
  return {};
}

// The sink receives bytes before the final size and checksum are known, so on failure the caller
// may already hold part or all of the content and must not keep it as good.
Result<void> Archive::extract(const Entry& entry, const ByteSink& sink) {
  if (entry.is_encrypted())
    return fail("entry " + entry.name + " is encrypted, which is not supported");
  std::uint64_t data_offset = entry.data_offset;

  // Count and checksum what comes out; stop at once when it runs past the declared size.
  std::uint64_t produced = 0;
  uLong crc = crc32(0, nullptr, 0);
  ByteSink checked = [&](std::string_view data) -> Result<void> {
    // Counted before the piece is handed on, so the piece that crosses the limit does not reach
    // the sink. With 100 bytes declared and pieces of 60, the sink gets the first and the second
    // fails.
    produced += data.size();
    if (produced > entry.uncompressed_size) {
      return fail("entry " + entry.name + " is larger than its declared size");
    }
    // zlib takes the length as a uInt, which can be narrower than size_t, so a very large piece is
    // summed in steps of 1 GiB.
    for (std::size_t at = 0; at < data.size(); at += 1 << 30) {
      std::size_t piece = std::min<std::size_t>(data.size() - at, 1 << 30);
      crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data() + at), static_cast<uInt>(piece));
    }
    return sink(data);
  };

  // Ends after the entry's compressed size, so a decoder cannot read on into the next entry.
  RangeSource source(file_, data_offset, entry.compressed_size);
  Result<void> decoded;
  // A method added here needs its name in method_name() too, or errors will show just its number.
  switch (entry.method) {
    case 0:
      decoded = decode_stored(source, checked);
      break;
    case 8:
      decoded = decode_deflate(source, checked);
      break;
    case 9:
      decoded = decode_deflate64(source, checked);
      break;
    case 12:
      decoded = decode_bzip2(source, checked);
      break;
    case 14:
      decoded = decode_lzma(source, checked);
      break;
    case 93:
      decoded = decode_zstd(source, checked);
      break;
    case 95:
      decoded = decode_xz(source, checked);
      break;
    default:
      return fail("entry " + entry.name + " uses compression " + method_name(entry.method) +
                  ", which is not supported");
  }
  if (!decoded) {
    return fail(std::move(decoded).error().context("entry " + entry.name + " (" +
                                                   method_name(entry.method) + ")"));
  }
  // Too many bytes already failed in `checked`, so a difference here is a shortfall. It is tested
  // before the checksum, which would report the same entry less clearly.
  if (produced != entry.uncompressed_size) {
    return fail("entry " + entry.name + " is shorter than its declared size (" +
                std::to_string(produced) + " of " + std::to_string(entry.uncompressed_size) +
                " bytes)");
  }
  // uLong may be 64 bits wide, while the stored checksum has 32. An empty entry leaves the
  // starting value, 0.
  if (static_cast<std::uint32_t>(crc) != entry.crc32)
    return fail("entry " + entry.name + " is damaged: CRC-32 mismatch");
  return {};
}

}  // namespace zip
