#include "desk/local_images.hpp"

#include <algorithm>
#include <cctype>
#include <deque>
#include <set>

#include "agent/editions.hpp"
#include "common/path_text.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "desk/texts.hpp"
#include "platform/platform.hpp"

namespace desk {
namespace fs = std::filesystem;

namespace {

bool ends_with_suffix(std::string_view name, std::string_view suffix) {
  return name.size() > suffix.size() &&
         ascii_lowercase(name.substr(name.size() - suffix.size())) == suffix;
}

// "name2.swm" beside "name.swm" is a later part of the same split image.
bool is_later_part(std::string_view name, const std::set<std::string>& names) {
  if (!ends_with_suffix(name, ".swm")) return false;
  std::string_view stem = name.substr(0, name.size() - 4);
  std::size_t digits = 0;
  while (digits < stem.size() &&
         std::isdigit(static_cast<unsigned char>(stem[stem.size() - 1 - digits])))
    ++digits;
  if (digits == 0 || digits == stem.size()) return false;
  return names.count(ascii_lowercase(stem.substr(0, stem.size() - digits)) + ".swm") > 0;
}

// The label the catalog gives an architecture.
std::string arch_label(std::optional<std::uint32_t> arch) {
  if (!arch) return "";
  switch (*arch) {
    case kArchX64:
      return "64位";
    case kArchX86:
      return "32位";
    case kArchArm64:
      return "ARM64";
  }
  return "";
}

// "10.0.22631": the release, when it is one the rules know, and the build.
std::optional<WindowsRelease> release_of_version(const std::string& version, std::uint32_t& build) {
  std::uint32_t parts[3] = {0, 0, 0};
  std::string_view rest = version;
  for (std::uint32_t& part : parts) {
    std::size_t dot = rest.find('.');
    auto value = parse_decimal(rest.substr(0, dot));
    if (!value || *value > UINT32_MAX) return std::nullopt;
    part = static_cast<std::uint32_t>(*value);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  build = parts[2];
  return release_of(parts[0], parts[1], parts[2]);
}

}  // namespace

bool is_image_file_name(std::string_view name) {
  for (std::string_view suffix : {".iso", ".wim", ".esd", ".swm"}) {
    if (ends_with_suffix(name, suffix)) return true;
  }
  return false;
}

std::vector<fs::path> find_image_files(const std::vector<fs::path>& roots,
                                       const ImageSearchLimits& limits) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limits.time;
  std::vector<fs::path> found;
  std::set<fs::path> seen_roots;
  std::set<fs::path> seen_files;
  std::size_t entries = 0;
  for (const fs::path& root : roots) {
    if (!seen_roots.insert(root.lexically_normal()).second) continue;
    std::deque<std::pair<fs::path, int>> folders{{root, 0}};
    while (!folders.empty()) {
      if (Clock::now() >= deadline || found.size() >= limits.most_files) return found;
      auto [folder, depth] = folders.front();
      folders.pop_front();
      auto listed = platform::list_directory(folder);
      if (!listed) continue;
      std::set<std::string> names;
      for (const platform::DirectoryEntry& entry : *listed)
        names.insert(ascii_lowercase(entry.text));
      for (const platform::DirectoryEntry& entry : *listed) {
        if (++entries > limits.most_entries) return found;
        if (entry.text.empty()) continue;  // a name that is no text: nothing to show it by
        if (entry.kind == platform::EntryKind::Directory) {
          if (depth < limits.depth) folders.emplace_back(folder / entry.name, depth + 1);
        } else if (entry.kind == platform::EntryKind::File && is_image_file_name(entry.text) &&
                   !is_later_part(entry.text, names)) {
          fs::path path = folder / entry.name;
          if (!seen_files.insert(path.lexically_normal()).second) continue;
          found.push_back(std::move(path));
          if (found.size() >= limits.most_files) return found;
        }
      }
    }
  }
  return found;
}

std::vector<fs::path> image_search_roots(const std::optional<fs::path>& program_dir) {
  std::vector<fs::path> roots;
  for (platform::KnownFolder folder :
       {platform::KnownFolder::Downloads, platform::KnownFolder::Desktop}) {
    if (auto path = platform::known_folder(folder)) roots.push_back(*path);
  }
  if (program_dir) roots.push_back(*program_dir);
  auto system = platform::system_volume();
  if (auto volumes = platform::volumes()) {
    for (const platform::Volume& volume : *volumes) {
      if (system && (volume.root == system->root || (volume.disk && volume.disk == system->disk)))
        continue;
      roots.push_back(volume.root);
    }
  }
  return roots;
}

FileDigest hash_file(const std::string& path) {
  FileDigest digest{path, "", ""};
  auto file = platform::File::open_regular(utf8_path(path));
  if (!file) {
    digest.problem = file.error().render();
    return digest;
  }
  std::string piece(1 << 20, '\0');
  Sha256 hash;
  for (;;) {
    auto got = file->read(piece.data(), piece.size());
    if (!got) {
      digest.problem = got.error().render();
      return digest;
    }
    if (*got == 0) break;
    hash.update(piece.data(), *got);
  }
  auto bytes = hash.finish();
  digest.sha256 = to_hex(bytes.data(), bytes.size());
  return digest;
}

std::string local_sku(const fs::path& file, std::uint32_t index) {
  return "local-" + Sha256::hex(path_text(file)).substr(0, 12) + "-" + std::to_string(index);
}

std::vector<Edition> local_editions(const LocalImageList& list) {
  std::vector<Edition> editions;
  for (const LocalImageFile& file : list.files) {
    Edition base;
    base.group = texts::kLocalGroupPrefix + path_text(file.path.filename());
    base.file = path_text(file.path);
    if (file.inspected) base.image_bytes = file.inspected->bytes;
    auto unusable = [&](const char* why) {
      Edition entry = base;
      entry.name = path_text(file.path.filename());
      entry.problem = why;
      editions.push_back(std::move(entry));
    };
    if (!file.inspected || file.inspected->images.empty()) {
      unusable(texts::kNotAnImage);
      continue;
    }
    if (file.inspected->parts > 1) {
      unusable(texts::kSplitImagePart);
      continue;
    }
    for (const InspectedImage& image : file.inspected->images) {
      Edition edition = base;
      edition.name = image.display_name.empty() ? image.name : image.display_name;
      if (edition.name.empty()) edition.name = image.edition_id;
      edition.sku = local_sku(file.path, image.index);
      edition.arch = arch_label(image.arch);
      edition.edition_id = image.edition_id;
      edition.language = image.default_language;
      std::uint32_t build = 0;
      auto release = release_of_version(image.version, build);
      edition.build = build;
      if (release && image.arch) edition.kind = SystemKind{*release, *image.arch};
      if (!is_edition_id(image.edition_id)) edition.problem = texts::kNoEditionNamed;
      editions.push_back(std::move(edition));
    }
  }
  return editions;
}

}  // namespace desk
