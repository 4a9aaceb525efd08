#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"

class ProgressLine;

// What every part of a restore shares: the manifest's files read as outside input, and a copy
// that is checked against the manifest before it takes its name.

// A file as the manifest lists it; `path` is "documents/a/b.txt".
struct ManifestFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;  // 64 hex digits, or empty when the manifest's is no checksum
};

// The manifest's files in its order; entries that are no file (no path) are passed over.
std::vector<ManifestFile> manifest_files(const Json& manifest);

// Only plain names, one folder within another: no "..", no drive, no backslash, valid UTF-8.
bool safe_relative(std::string_view path);

// The folders from `base` (made when missing) down to `dir`; a link on the way is never
// followed.
Result<void> make_folders(const std::filesystem::path& base, const std::filesystem::path& dir);

// The SHA-256 and size of the regular file at `path`; none when it is no such file.
std::optional<std::pair<std::string, std::uint64_t>> hash_of_regular(
    const std::filesystem::path& path, std::string& buffer);

// Whether the regular file at `path` holds exactly the manifest's bytes.
bool holds(const std::filesystem::path& path, const ManifestFile& file, std::string& buffer);

// The temporary name a file is written under until it is whole and checked.
std::filesystem::path part_name(const std::filesystem::path& to);

// Copies `from` to part_name(`to`), checked against the manifest's size and SHA-256, with the
// backed-up file's time: false (and nothing left) when its bytes are not the manifest's. The
// caller gives it its name (`to`) with place_part.
Result<bool> copy_to_part(const std::filesystem::path& from, const ManifestFile& file,
                          const std::filesystem::path& to, std::string& buffer,
                          ProgressLine& progress);
Result<void> place_part(const std::filesystem::path& to);

// The name a restored file takes beside a different one: "报告 (恢复).docx", then
// "报告 (恢复 2).docx" and so on.
std::string beside_name(const std::string& name, int attempt);

// One file of the backup put at `target` (beneath the user's folder `base`) without ever
// overwriting: left when the same bytes are there, else restored under its name or, when a
// different file has it, under a name beside; refused when its bytes are not the manifest's or
// it cannot be written. With `dry_run` nothing is written.
enum class Placed { Restored, Already, Beside, Refused };
struct PlacedFile {
  Placed how = Placed::Refused;
  std::string detail;  // the name beside, or why it was refused
};
PlacedFile place_file(const std::filesystem::path& source, const ManifestFile& file,
                      const std::filesystem::path& base, const std::filesystem::path& target,
                      bool dry_run, std::string& buffer, ProgressLine& progress);
