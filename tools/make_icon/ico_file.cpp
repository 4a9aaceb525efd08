/*
 * Encodes square RGBA pictures as PNG or bitmap data and packs a list of them into one icon file.
 * `ico_file` picks the encoding by size, then writes a directory of sizes and offsets followed by
 * the images in the same order. The helpers append to a string, low byte first for the icon and
 * bitmap parts and high byte first for PNG. A picture has to bring size * size * 4 bytes, top row
 * first.
 */
#include "ico_file.hpp"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>

namespace make_icon {
namespace {

void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}
void put32_big_endian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The length counts the data alone, while the checksum covers the type and the data, which is why
// those two are joined first. An empty chunk such as IEND still gets a length of 0 and a checksum.
void png_chunk(std::string& out, const char* type, const std::string& data) {
  put32_big_endian(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put32_big_endian(out, static_cast<std::uint32_t>(
                            crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// The picture bottom row first, as bitmaps keep it: colours (BGRA), then the transparency mask
// (a bit per pixel, rows of whole 32-bit words) that Windows still reads beside the alpha.
std::string bitmap_image(const desk::BrandIcon& icon) {
  std::string out;
  int size = icon.size;
  // Rounds a row of bits up to whole 32-bit words: 16 pixels need 4 bytes, 48 pixels need 8.
  std::uint32_t mask_row = static_cast<std::uint32_t>((size + 31) / 32 * 4);
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(size));
  put32(out, static_cast<std::uint32_t>(size * 2));  // colours and mask
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);
  // For 16 pixels this is 1024 bytes of colour plus 16 mask rows of 4 bytes, 1088 in all.
  put32(out,
        static_cast<std::uint32_t>(size * size * 4) + mask_row * static_cast<std::uint32_t>(size));
  for (int i = 0; i < 4; ++i) put32(out, 0);
  for (int row = size - 1; row >= 0; --row) {
    for (int column = 0; column < size; ++column) {
      const unsigned char* p = &icon.rgba[(static_cast<std::size_t>(row) * size + column) * 4];
      out += static_cast<char>(p[2]);
      out += static_cast<char>(p[1]);
      out += static_cast<char>(p[0]);
      out += static_cast<char>(p[3]);
    }
  }
  for (int row = size - 1; row >= 0; --row) {
    std::string bits(mask_row, '\0');
    for (int column = 0; column < size; ++column) {
      // Only fully transparent pixels are set in the mask; a faint alpha of 1 counts as visible.
      // The leftmost pixel is the highest bit, so column 10 sets 0x20 in byte 1.
      if (icon.rgba[(static_cast<std::size_t>(row) * size + column) * 4 + 3] == 0)
        bits[column / 8] = static_cast<char>(bits[column / 8] | (0x80 >> (column % 8)));
    }
    out += bits;
  }
  return out;
}

}  // namespace

std::string png_file(const desk::BrandIcon& icon) {
  std::string rows;
  // Each row is stored with a filter byte in front, so 16 pixels take 1 + 64 bytes before
  // compression.
  std::size_t row_bytes = static_cast<std::size_t>(icon.size) * 4;
  for (int row = 0; row < icon.size; ++row) {
    rows += '\0';  // no filter
    rows.append(reinterpret_cast<const char*>(&icon.rgba[row * row_bytes]), row_bytes);
  }
  // The upper bound for the compressed size, so the buffer is large enough. `compress2` replaces
  // it with the real size, to which the string is then cut.
  uLongf packed_size = compressBound(rows.size());
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                reinterpret_cast<const Bytef*>(rows.data()), rows.size(), 9) != Z_OK)
    throw std::runtime_error("cannot compress the picture");
  packed.resize(packed_size);

  std::string header;
  put32_big_endian(header, static_cast<std::uint32_t>(icon.size));
  put32_big_endian(header, static_cast<std::uint32_t>(icon.size));
  // The explicit length keeps the three zeros at the end, which a plain literal would lose.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits per channel, RGBA
  std::string out = "\x89PNG\r\n\x1a\n";
  png_chunk(out, "IHDR", header);
  png_chunk(out, "IDAT", packed);
  png_chunk(out, "IEND", "");
  return out;
}

std::string ico_file(const std::vector<desk::BrandIcon>& icons) {
  std::vector<std::string> images;
  for (const desk::BrandIcon& icon : icons) {
    // The directory has one byte for each side, so 256 is the largest size it can express.
    // Checking here also keeps a zero or negative size away from the encoders.
    if (icon.size < 1 || icon.size > 256)
      throw std::runtime_error("an icon is 1 to 256 pixels wide");
    images.push_back(icon.size > 48 ? png_file(icon) : bitmap_image(icon));
  }
  std::string out;
  put16(out, 0);
  put16(out, 1);  // an icon, not a cursor
  put16(out, static_cast<std::uint16_t>(icons.size()));
  // The images start behind the 6-byte header and one 16-byte entry per icon: with three icons the
  // first lies at 54.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * icons.size());
  for (std::size_t i = 0; i < icons.size(); ++i) {
    int size = icons[i].size;
    out += static_cast<char>(size == 256 ? 0 : size);  // 0 stands for 256
    out += static_cast<char>(size == 256 ? 0 : size);
    out += '\0';  // no palette
    out += '\0';
    put16(out, 1);
    put16(out, 32);
    put32(out, static_cast<std::uint32_t>(images[i].size()));
    put32(out, offset);
    // The next image begins where this one ends, so the images must be appended below in the order
    // of their entries and without gaps.
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const std::string& image : images) out += image;
  return out;
}

}  // namespace make_icon
