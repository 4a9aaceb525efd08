#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/client_contract.hpp"
#include "desk/catalog.hpp"

// The Windows images the user already has: found in the folders people keep them in, read by
// the agent (image inspect), and offered in the picker as editions of their own.
namespace desk {

// A file found, and what the agent read of it.
struct LocalImageFile {
  std::filesystem::path path;
  std::optional<InspectReport> inspected;  // none when the agent could not read it
  bool operator==(const LocalImageFile&) const = default;
};
struct LocalImageList {
  std::vector<LocalImageFile> files;
  bool operator==(const LocalImageList&) const = default;
};

// A local image's SHA-256, or why it could not be read.
struct FileDigest {
  std::string path;
  std::string sha256;
  std::string problem;
  bool operator==(const FileDigest&) const = default;
};

// Reads the whole file at `path` (a regular file, never through a link) to hash it.
FileDigest hash_file(const std::string& path);

// How far a search looks: folders beneath each root, directory entries looked at in all, image
// files kept, and time.
struct ImageSearchLimits {
  int depth = 2;
  std::size_t most_entries = 20'000;
  std::size_t most_files = 32;
  std::chrono::milliseconds time{5'000};
};

// ".iso", ".wim", ".esd" or ".swm", in any case.
bool is_image_file_name(std::string_view name);

// The image files in `roots` and the folders beneath them up to `limits.depth` down, in the
// order of the roots, each once; links are never followed, and of a split image only its first
// part ("name.swm", not "name2.swm" beside it) is taken. Stops quietly at any limit.
std::vector<std::filesystem::path> find_image_files(const std::vector<std::filesystem::path>& roots,
                                                    const ImageSearchLimits& limits = {});

// Where the client looks: the user's Downloads and Desktop, the program's own folder, and the
// top of the volumes other than the one the system runs from.
std::vector<std::filesystem::path> image_search_roots(
    const std::optional<std::filesystem::path>& program_dir);

// The picker's entries for the files: an edition per image, grouped under its file
// ("本地镜像：Win11.iso"); a file that holds none the agent can take is one greyed entry that says
// why.
std::vector<Edition> local_editions(const LocalImageList& list);

// The SKU an image of a local file is pulled as: the same for the same file and index.
std::string local_sku(const std::filesystem::path& file, std::uint32_t index);

}  // namespace desk
