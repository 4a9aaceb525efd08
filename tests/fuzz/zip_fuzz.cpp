// The ZIP reader on any bytes: the central directory (ZIP64 included), the local headers, and
// the extraction of every entry of every method into a memory sink bounded at 64 MiB.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent/zip/archive.hpp"
#include "agent/zip/extract.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("zip-fuzz-" + std::to_string(getpid()) + ".zip");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto archive = zip::Archive::open(path);
  if (!archive) return 0;
  std::uint64_t total = 0;
  for (const zip::Entry& entry : archive->entries()) {
    (void)zip::safe_relative_path(entry.name);
    (void)archive->extract(entry, [&](std::string_view piece) -> Result<void> {
      total += piece.size();
      if (total > (64u << 20)) return fail("enough");
      return {};
    });
  }
  return 0;
}
