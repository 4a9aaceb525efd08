#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Writes small ZIP archives byte by byte, for entries no tool here makes: XZ and Zstandard
// methods, hostile names, damaged data.
class ZipWriter {
 public:
  // A ZIP of `entries` stored, in their order: name, then content ("dir/" with none: a folder).
  static std::string stored(const std::vector<std::pair<std::string, std::string>>& entries);

  // `data` is stored as given (already compressed with `method`); `content` is what it
  // decompresses to, for the CRC-32 and size.
  void add(const std::string& name, std::uint16_t method, const std::string& data,
           const std::string& content);
  void add_stored(const std::string& name, const std::string& content) {
    add(name, 0, content, content);
  }
  void add_xz(const std::string& name, const std::string& content);
  // LZMA, encoded with a 1 MiB dictionary; its header may declare another size.
  void add_lzma(const std::string& name, const std::string& content,
                std::optional<std::uint32_t> declared_dictionary = std::nullopt);
  void add_zstd(const std::string& name, const std::string& content);
  // The system that made the last entry (the high byte of "made by": 0 MS-DOS, 3 Unix,
  // 10 NTFS) and its external attributes.
  void set_attributes(std::uint8_t system, std::uint32_t external);

  std::string bytes() const;

  // Whether the names are flagged as UTF-8; without the flag readers take code page 437.
  bool utf8_names = true;

 private:
  struct Item {
    std::string name;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint64_t size;
    std::string data;
    std::uint16_t made_by = 63;
    std::uint32_t external = 0;
  };
  std::vector<Item> items_;
};

}  // namespace testing_support
