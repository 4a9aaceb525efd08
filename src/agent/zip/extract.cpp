#include "agent/zip/extract.hpp"

#include <vector>

#include "agent/zip/archive.hpp"
#include "common/path_text.hpp"
#include "platform/platform.hpp"

namespace zip {

std::optional<std::filesystem::path> safe_relative_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.starts_with('/') || name.starts_with('\\')) return std::nullopt;
  // Both separators count: archives made on Windows use backslashes.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    // A colon is a drive ("C:") or, on Windows, an alternate data stream of another file.
    if (part.find(':') != std::string_view::npos) return std::nullopt;
    parts.push_back(part);
  }
  if (parts.empty()) return std::nullopt;
  std::filesystem::path relative;
  for (std::string_view part : parts) relative /= utf8_path(part);
  return relative;
}

Result<void> extract_zip(const std::filesystem::path& archive_path,
                         const std::filesystem::path& destination) {
  auto archive = Archive::open(archive_path);
  if (!archive) return with_context(std::move(archive), "open " + path_text(archive_path));
  for (const Entry& entry : archive->entries()) {
    auto relative = safe_relative_path(entry.name);
    if (!relative) continue;
    std::filesystem::path output = destination / *relative;
    std::error_code error;
    if (entry.is_directory()) {
      std::filesystem::create_directories(output, error);
      if (error) return fail(error.message());
      continue;
    }
    std::filesystem::create_directories(output.parent_path(), error);
    if (error) return fail(error.message());
    auto file = platform::File::create(output);
    if (!file) return pass_on(file);
    // The decoders hand out pieces of about a megabyte: written as they come, without a copy.
    auto written = archive->extract(entry, [&](std::string_view data) { return file->write_all(data); });
    if (!written) return written;
    if (auto closed = file->close(); !closed) return closed;
  }
  return {};
}

}  // namespace zip
