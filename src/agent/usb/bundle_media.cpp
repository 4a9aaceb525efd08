/*
 * Turns a staged bundle folder into a list of files for the volume, each a path there with content
 * to be read later. bundle_media() lists the top folder once, picks the known entries by name and
 * hands each to take(), which walks folders recursively and appends to one shared list. The
 * required and usual paths are checked against that finished list, so the checks see what would
 * really be written. No file data is read here; sizes come from the directory listings.
 */
#include "agent/usb/bundle_media.hpp"

#include "agent/paths.hpp"

#include <algorithm>

#include "agent/usb/fat32_names.hpp"
#include "common/path_text.hpp"
#include "platform/platform.hpp"

namespace usb {
namespace {

namespace fs = std::filesystem;

// The boot media at the root of the volume: files, then folders taken whole.
constexpr std::string_view kRootFiles[] = {"bootmgr", "bootmgr.efi"};
constexpr std::string_view kRootFolders[] = {"EFI", "boot", "sources"};
// What WinPE's scripts need, beneath the kit folder's "pe".
constexpr std::string_view kKitEntries[] = {"payload", "unattend", "manifest.json"};
// These are paths on the volume. A missing one of these fails the whole bundle, while a missing
// one of kUsual is only noted in `absent`.
constexpr std::string_view kRequired[] = {"EFI/BOOT/BOOTX64.EFI", "sources/boot.wim"};
constexpr std::string_view kUsual[] = {"bootmgr", "bootmgr.efi", "EFI/Microsoft/Boot/BCD",
                                       "boot/BCD", "boot/boot.sdi"};

// One Walk serves all the top entries, so the file limit holds for the bundle as a whole and not
// for each folder.
struct Walk {
  std::vector<VolumeFile>& files;
  std::size_t count = 0;
};

// `entry` of the folder at `path` as `volume_path` on the volume: a file, or a folder with
// everything beneath it.
Result<void> take(const fs::path& path, const platform::DirectoryEntry& entry,
                  const std::string& volume_path, std::size_t depth, Walk& walk) {
  fs::path at = path / entry.name;
  if (entry.text.empty()) return fail(path_text(at) + ": a name that is not valid text");
  // Refused and not skipped: a link could lead outside the bundle or back into it.
  if (entry.kind == platform::EntryKind::Link || entry.kind == platform::EntryKind::Other)
    return fail(path_text(at) + ": a link or a device in the PE bundle, not followed");
  if (entry.kind == platform::EntryKind::File) {
    // Counted before the test, so the 10,000th file is still taken and the next one fails.
    if (++walk.count > kMostBundleFiles)
      return fail("the PE bundle holds more than " + std::to_string(kMostBundleFiles) + " files");
    // An empty file gets an empty list of pieces but is still listed, so it exists on the volume.
    walk.files.push_back({volume_path, whole(file_content(at, entry.size), entry.size)});
    return {};
  }
  // Top entries come in at depth 0, so a folder at depth 15 is still listed and one at depth 16
  // fails. The test comes before the listing and so bounds the recursion.
  if (depth >= kDeepestBundle)
    return fail(path_text(at) + ": nested more than " + std::to_string(kDeepestBundle) + " deep");
  auto listed = platform::list_directory(at);
  if (!listed) return pass_on(listed);
  // The system may list a folder in any order; sorting makes the same bundle give the same order
  // of files.
  std::sort(listed->begin(), listed->end(),
            [](const auto& a, const auto& b) { return a.text < b.text; });
  for (const platform::DirectoryEntry& child : *listed) {
    if (auto taken = take(at, child, volume_path + "/" + child.text, depth + 1, walk); !taken)
      return taken;
  }
  return {};
}

}  // namespace

Result<BundleMedia> bundle_media(const fs::path& pe_dir) {
  auto listed = platform::list_directory(pe_dir);
  if (!listed) return pass_on(listed);
  BundleMedia media;
  Walk walk{media.files};
  // Names are compared in folded form, but the entry's own spelling is what goes on the volume.
  // The pointer returned is into `listed`, which must stay unchanged while it is used.
  auto named = [&](std::string_view wanted) -> const platform::DirectoryEntry* {
    for (const auto& entry : *listed) {
      if (folded_name(entry.text) == folded_name(wanted)) return &entry;
    }
    return nullptr;
  };
  for (std::string_view name : kRootFiles) {
    // A folder with one of these names is passed over, and the name then turns up in `absent`.
    if (const auto* entry = named(name); entry && entry->kind == platform::EntryKind::File) {
      if (auto taken = take(pe_dir, *entry, entry->text, 0, walk); !taken) return pass_on(taken);
    }
  }
  for (std::string_view name : kRootFolders) {
    if (const auto* entry = named(name)) {
      if (auto taken = take(pe_dir, *entry, entry->text, 0, walk); !taken) return pass_on(taken);
    }
  }
  for (std::string_view name : kKitEntries) {
    if (const auto* entry = named(name)) {
      // Only these entries get a path on the volume that differs from their path in the bundle.
      std::string where = paths::kit_path_on_volume(paths::kKitPe, entry->text);
      if (auto taken = take(pe_dir, *entry, where, 0, walk); !taken) return pass_on(taken);
    }
  }
  auto has = [&](std::string_view path) {
    return std::any_of(media.files.begin(), media.files.end(), [&](const VolumeFile& file) {
      return folded_name(file.path) == folded_name(path);
    });
  };
  // All the missing paths are gathered first, so one error names them all, joined by commas.
  std::string missing;
  for (std::string_view path : kRequired) {
    if (!has(path)) missing += (missing.empty() ? "" : ", ") + std::string(path);
  }
  if (!missing.empty()) {
    return fail(Error("the PE bundle lacks what a USB disk starts from: " + missing,
                      ErrorKind::NoPeSource));
  }
  for (std::string_view path : kUsual) {
    if (!has(path)) media.absent.emplace_back(path);
  }
  for (const VolumeFile& file : media.files) {
    if (folded_name(file.path) == folded_name("boot/bootsect.exe")) {
      // Root media keep their bundle path on the volume, so the volume path also finds the source
      // file beneath pe_dir.
      media.boot_sector_tool = pe_dir / utf8_path(file.path);
    }
  }
  return media;
}

}  // namespace usb
