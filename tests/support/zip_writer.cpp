/*
 * Builds ZIP archives in memory. Adding an entry compresses its content where the method asks for
 * it and keeps the result in items_ with its CRC-32 and size. No archive byte is laid out until
 * bytes() walks items_ in the order of adding: local headers with their data, then the central
 * directory, then the end record. Attributes go to the entry added last, so set them before adding
 * the next.
 */
#include "zip_writer.hpp"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

namespace testing_support {
namespace {

// Low byte first, as ZIP fields are: 0x04034b50 in 4 bytes becomes 50 4B 03 04.
void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

// CRC and size come from `content` while `data` goes in untouched, so damaged data can sit under
// headers that describe the intact content.
void ZipWriter::add(const std::string& name, std::uint16_t method, const std::string& data,
                    const std::string& content) {
  std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
  items_.push_back({name, method, crc, content.size(), data});
}

// Needs an entry already added: back() on an empty vector is undefined. System 3 gives 0x033F.
void ZipWriter::set_attributes(std::uint8_t system, std::uint32_t external) {
  items_.back().made_by = static_cast<std::uint16_t>(system << 8 | 63);
  items_.back().external = external;
}

void ZipWriter::add_xz(const std::string& name, const std::string& content) {
  std::string out(lzma_stream_buffer_bound(content.size()), '\0');
  std::size_t written = 0;
  lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                          reinterpret_cast<const uint8_t*>(content.data()), content.size(),
                          reinterpret_cast<uint8_t*>(out.data()), &written, out.size());
  out.resize(written);
  add(name, 95, out, content);
}

void ZipWriter::add_lzma(const std::string& name, const std::string& content,
                         std::optional<std::uint32_t> declared_dictionary) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  options.dict_size = 1 << 20;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // One byte of literal and position settings, then the dictionary size in four bytes, low byte
  // first.
  std::string properties(5, '\0');
  lzma_properties_encode(&filters[0], reinterpret_cast<uint8_t*>(properties.data()));
  if (declared_dictionary) {
    // The stream itself stays encoded with 1 MiB, whatever size is declared here.
    for (int i = 0; i < 4; ++i)
      properties[1 + i] = static_cast<char>((*declared_dictionary >> (8 * i)) & 0xFF);
  }
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&stream, filters) != LZMA_OK) throw std::runtime_error("lzma_raw_encoder");
  // Room for content that does not compress, so that one lzma_code call can reach the end of the
  // stream.
  std::string out(content.size() + content.size() / 2 + 4096, '\0');
  stream.next_in = reinterpret_cast<const uint8_t*>(content.data());
  stream.avail_in = content.size();
  stream.next_out = reinterpret_cast<uint8_t*>(out.data());
  stream.avail_out = out.size();
  if (lzma_code(&stream, LZMA_FINISH) != LZMA_STREAM_END) throw std::runtime_error("lzma_code");
  out.resize(out.size() - stream.avail_out);
  lzma_end(&stream);
  // The ZIP form: version 9.20, the size of the properties, the properties, the stream.
  add(name, 14, std::string("\x09\x14\x05\x00", 4) + properties + out, content);
}

void ZipWriter::add_zstd(const std::string& name, const std::string& content) {
  std::string out(ZSTD_compressBound(content.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3));
  add(name, 93, out, content);
}

std::string ZipWriter::bytes() const {
  std::string out, directory;
  for (const Item& item : items_) {
    // Taken before the local header is written, so it points at that header. A stored entry `a` of
    // 3 bytes takes 30 + 1 + 3 bytes, which puts the next at 34.
    std::uint64_t offset = out.size();
    // Both headers hold the same fields in the same order, the central one with a few more.
    for (std::string* target : {&out, &directory}) {
      bool central = target == &directory;
      put(*target, central ? 0x02014b50 : 0x04034b50, 4);
      if (central) put(*target, item.made_by, 2);
      put(*target, 63, 2);                       // needed
      put(*target, utf8_names ? 0x0800 : 0, 2);  // names are UTF-8, or the legacy code page
      put(*target, item.method, 2);
      put(*target, 0, 4);  // time and date
      put(*target, item.crc, 4);
      put(*target, item.data.size(), 4);
      put(*target, item.size, 4);
      put(*target, item.name.size(), 2);
      put(*target, 0, 2);  // extra
      if (central) {
        put(*target, 0, 2);  // comment
        put(*target, 0, 2);  // disk
        put(*target, 0, 2);  // internal attributes
        put(*target, item.external, 4);
        put(*target, offset, 4);
      }
      *target += item.name;
    }
    out += item.data;
  }
  // Must be read before the directory is appended, as the end record says where it starts.
  std::uint64_t directory_offset = out.size();
  out += directory;
  put(out, 0x06054b50, 4);
  put(out, 0, 4);
  put(out, items_.size(), 2);
  put(out, items_.size(), 2);
  put(out, directory.size(), 4);
  put(out, directory_offset, 4);
  put(out, 0, 2);
  return out;
}

std::string ZipWriter::stored(const std::vector<std::pair<std::string, std::string>>& entries) {
  ZipWriter writer;
  for (const auto& [name, content] : entries) writer.add_stored(name, content);
  return writer.bytes();
}

}  // namespace testing_support
