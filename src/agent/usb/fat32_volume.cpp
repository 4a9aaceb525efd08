/*
 * Plans every byte of a disk with one FAT32 volume, without writing any. plan_disk builds a tree
 * of nodes from the file paths, gives each name its directory form, then hands out clusters in one
 * unbroken row, and last lists the pieces in disk order: partition table, reserved sectors, both
 * FATs, folders, files. The steps share the node vector and must run in that order, since a
 * folder's size depends on its names and its bytes on where its children were placed. Small
 * structures are built in memory, while the FAT is worked out as it is read.
 */
#include "agent/usb/fat32_volume.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "agent/usb/boot_code.hpp"
#include "agent/usb/fat32_names.hpp"
#include "common/little_endian.hpp"
#include "agent/usb/mbr.hpp"
#include "common/progress_text.hpp"

namespace usb {
namespace {

constexpr std::uint32_t kEndOfChain = 0x0FFFFFFF;
constexpr std::uint32_t kRootCluster = 2;
constexpr std::uint32_t kFsInfoSector = 1;
constexpr std::uint32_t kBackupBootSector = 6;
// A folder holds at most this many entries (2 MiB of them).
constexpr std::size_t kMostEntries = 65536;

// A folder or file, filled in by stages: volume_tree sets the name, the links and a file's
// content, name_entries the written form and a folder's size, allocate_clusters the place. Links
// are indexes into the node vector, which stay good when it grows.
struct Node {
  std::string name;
  bool folder = false;
  std::size_t parent = 0;
  std::vector<std::size_t> children;
  std::vector<Piece> content;
  std::uint64_t size = 0;
  WrittenName written;
  // Stays 0 for an empty file, which has no clusters; its directory entry then carries 0 too.
  std::uint32_t first_cluster = 0;
  std::uint32_t clusters = 0;
  std::uint64_t entries = 0;  // a folder's, its own "." and ".." included
};

// The FAT of a volume whose used clusters, from 2 on, are runs each ending at one of `ends`.
class FatContent : public wim::SpanSource {
 public:
  // `ends` must be in rising order, as the search in read_into needs. With ends {2, 5} and 4
  // clusters used, entry 2 ends a chain, 3 points to 4, 4 to 5, 5 ends a chain, and from 6 on all
  // is zero, which means free.
  FatContent(std::vector<std::uint32_t> ends, std::uint32_t used, std::uint64_t size)
      : ends_(std::move(ends)), used_end_(kRootCluster + used), size_(size) {}

  std::uint64_t size() const override { return size_; }
  Result<void> read_into(std::uint64_t offset, std::span<char> into) override {
    // Compared by subtraction, after offset is known to be within size_, so that a huge offset
    // cannot wrap the sum around.
    if (offset > size_ || into.size() > size_ - offset)
      return fail(wim::past_the_end(offset, into.size(), size_, "the FAT"));
    // Starts at the first run end not before the first entry read, so a read far into the FAT need
    // not walk all earlier runs. No state is kept, so reads may come in any order.
    auto end_at = std::lower_bound(ends_.begin(), ends_.end(), offset / 4);
    const std::uint64_t last = offset + into.size();
    // Entry by entry where clusters are used (a part of one at either end of the read), then
    // zeros.
    for (std::uint64_t entry = offset / 4; entry * 4 < last; ++entry) {
      if (entry >= used_end_) {
        std::uint64_t from = std::max(offset, entry * 4);
        std::memset(into.data() + (from - offset), 0, last - from);
        break;
      }
      std::uint32_t value = 0;
      if (entry == 0) {
        value = 0x0FFFFFF8;  // the media byte's entry
      } else if (entry == 1) {
        value = kEndOfChain;  // the volume was put away cleanly
      } else {
        while (end_at != ends_.end() && *end_at < entry) ++end_at;
        value = end_at != ends_.end() && *end_at == entry ? kEndOfChain
                                                          : static_cast<std::uint32_t>(entry + 1);
      }
      // Only the bytes inside the read are stored, low byte first. A read of 4 bytes at offset 10
      // takes the upper two bytes of entry 2 and the lower two of entry 3.
      for (std::uint64_t byte = std::max(offset, entry * 4); byte < std::min(last, entry * 4 + 4);
           ++byte)
        into[byte - offset] = static_cast<char>(value >> (8 * (byte % 4)));
    }
    return {};
  }

 private:
  std::vector<std::uint32_t> ends_;
  std::uint64_t used_end_;
  std::uint64_t size_;
};

// The boot code is laid down first and the volume's fields are written over it, so the order
// matters. The fields must agree with the layout that the FATs and clusters are placed by, as
// readers find everything from them.
std::string boot_sector(const Fat32Layout& layout, const VolumeIdentity& identity) {
  std::string sector(layout.sector_size, '\0');
  for (std::size_t i = 0; i < kVolumeBootSector.size(); ++i)
    sector[i] = static_cast<char>(kVolumeBootSector[i]);
  sector.replace(3, 8, "MSWIN4.1");
  put_le(sector, 11, layout.sector_size, 2);
  put_le(sector, 13, layout.sectors_per_cluster, 1);
  put_le(sector, 14, layout.reserved_sectors, 2);
  put_le(sector, 16, 2, 1);     // FATs
  put_le(sector, 17, 0, 2);     // root entries: none, the root is a cluster chain
  put_le(sector, 19, 0, 2);     // sectors, 16-bit: see below
  put_le(sector, 21, 0xF8, 1);  // a fixed disk's media byte
  put_le(sector, 22, 0, 2);     // FAT sectors, 16-bit: see below
  put_le(sector, 24, 63, 2);    // sectors per track
  put_le(sector, 26, 255, 2);   // heads
  // The number of sectors before the volume, as the partition starts there.
  put_le(sector, 28, layout.partition_start, 4);
  put_le(sector, 32, layout.partition_sectors, 4);
  put_le(sector, 36, layout.fat_sectors, 4);
  put_le(sector, 40, 0, 2);  // both FATs kept alike
  put_le(sector, 42, 0, 2);  // version 0.0
  put_le(sector, 44, kRootCluster, 4);
  put_le(sector, 48, kFsInfoSector, 2);
  put_le(sector, 50, kBackupBootSector, 2);
  put_le(sector, 64, 0x80, 1);  // drive number
  put_le(sector, 66, 0x29, 1);  // the three fields that follow are there
  put_le(sector, 67, identity.volume_id, 4);
  std::string label = identity.label.substr(0, 11);
  label.resize(11, ' ');
  sector.replace(71, 11, label);
  sector.replace(82, 8, "FAT32   ");
  return sector;
}

std::string fs_info_sector(const Fat32Layout& layout, std::uint64_t used) {
  std::string sector(layout.sector_size, '\0');
  put_le(sector, 0, 0x41615252, 4);
  put_le(sector, 484, 0x61417272, 4);
  // Used clusters are one row from 2 on, so the first free one is 2 + used: with 300 of 100000
  // used, 99700 are free and the search starts at 302. A full volume gets FFFFFFFF, meaning no
  // hint.
  put_le(sector, 488, layout.cluster_count - used, 4);
  put_le(sector, 492, used < layout.cluster_count ? kRootCluster + used : 0xFFFFFFFF, 4);
  put_le(sector, 508, 0xAA550000, 4);
  return sector;
}

// The reserved sectors: the boot sector, FSInfo and the third boot sector, their backups at 6.
std::string reserved_area(const Fat32Layout& layout, const VolumeIdentity& identity,
                          std::uint64_t used) {
  const std::size_t size = layout.sector_size;
  std::string area(std::size_t{layout.reserved_sectors} * size, '\0');
  std::string third(size, '\0');
  // The mark stays at 510 with 4096-byte sectors too, not at the sector's end.
  third[510] = '\x55';
  third[511] = '\xAA';
  // Sectors 0 to 2 and 6 to 8 come out alike; the others stay zero. At least 32 sectors are
  // reserved, so both sets fit.
  for (std::size_t first : {std::size_t{0}, std::size_t{kBackupBootSector}}) {
    area.replace(first * size, size, boot_sector(layout, identity));
    area.replace((first + 1) * size, size, fs_info_sector(layout, used));
    area.replace((first + 2) * size, size, third);
  }
  return area;
}

void append(std::string& bytes, const DirectoryEntry& entry) {
  bytes.append(reinterpret_cast<const char*>(entry.data()), entry.size());
}

// Made here because written_name cannot give these: it drops dots from a short name.
ShortName dot_name(std::string_view dots) {
  ShortName name;
  name.fill(' ');
  std::copy(dots.begin(), dots.end(), name.begin());
  return name;
}

// The volume's tree: a node for each folder and file the paths name, the root first; refused
// for names FAT32 cannot hold or tell apart, files too large, paths too deep.
Result<std::vector<Node>> volume_tree(const std::vector<VolumeFile>& files) {
  std::vector<Node> nodes(1);
  nodes[0].folder = true;
  std::map<std::pair<std::size_t, std::string>, std::size_t> by_name;  // (folder, folded name)
  for (const VolumeFile& file : files) {
    std::vector<std::string> parts;
    // The bound is <=, so an empty path or one ending in "/" yields an empty last part, which
    // check_fat_name then refuses, as it does the one between two slashes.
    for (std::size_t start = 0; start <= file.path.size();) {
      std::size_t slash = std::min(file.path.find('/', start), file.path.size());
      parts.push_back(file.path.substr(start, slash - start));
      start = slash + 1;
    }
    if (parts.size() > kDeepestPath)
      return fail(file.path + ": nested deeper than " + std::to_string(kDeepestPath) + " folders");
    std::size_t at = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (auto named = check_fat_name(parts[i]); !named)
        return with_context(std::move(named), file.path);
      bool last = i + 1 == parts.size();
      auto key = std::pair{at, folded_name(parts[i])};
      // A folder met again is shared, under the spelling seen first: "EFI/a" and "efi/b" both go
      // into "EFI". A file may neither repeat a name nor stand where a folder does, and a path
      // cannot lead through a file.
      if (auto found = by_name.find(key); found != by_name.end()) {
        Node& there = nodes[found->second];
        if (last || !there.folder)
          return fail(file.path + ": the volume would hold two of that name (" + there.name + ")");
        at = found->second;
        continue;
      }
      Node node;
      node.name = parts[i];
      node.folder = !last;
      node.parent = at;
      if (last) {
        node.content = file.content;
        node.size = total_length(file.content);
        if (node.size > kLargestFat32File)
          return fail(file.path + ": " + format_byte_count(node.size) +
                      ", more than a FAT32 file holds (4 GiB - 1 byte)");
      }
      nodes.push_back(std::move(node));
      std::size_t index = nodes.size() - 1;
      // Looked up afresh by index, since the push_back above may have moved the nodes.
      nodes[at].children.push_back(index);
      by_name.emplace(key, index);
      at = index;
    }
  }

  return nodes;
}

// Each folder's names as written, and the entries and clusters they take; returns the
// folders, the root first.
Result<std::vector<std::size_t>> name_entries(std::vector<Node>& nodes,
                                              std::uint64_t cluster_bytes) {
  std::vector<std::size_t> folders;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!nodes[i].folder) continue;
    folders.push_back(i);
    // Short names need to be unique only within their folder, so each folder starts with an empty
    // set. Children are named in order, and the earlier one gets the lower number.
    std::set<ShortName> taken;
    Node& folder = nodes[i];
    folder.entries = 2;  // "." and "..", or the root's label (and room for one more)
    for (std::size_t child : folder.children) {
      Node& node = nodes[child];
      node.written = written_name(node.name, taken);
      taken.insert(node.written.short_name);
      // The checksum does not change how many entries there are, so 0 will do for counting. A name
      // of 20 units takes two long entries and its short one, 3 in all.
      folder.entries +=
          1 + (node.written.needs_long_name ? long_name_entries(node.name, 0).size() : 0);
    }
    if (folder.entries > kMostEntries) {
      return fail((i == 0 ? std::string("the volume's root") : folder.name) + ": " +
                  std::to_string(folder.children.size()) +
                  " names, more than a FAT32 folder holds");
    }
    // Rounded up to whole clusters: 200 entries are 6400 bytes, 2 clusters of 4096.
    folder.clusters = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, (folder.entries * 32 + cluster_bytes - 1) / cluster_bytes));
  }

  return folders;
}

// Where it all lies: the folders first (the root at 2), then the files, each run after the last.
struct Clusters {
  std::vector<std::uint32_t> ends;  // the last cluster of each run, in order
  std::vector<std::size_t> order;   // the files in the order they are written
  std::uint64_t used = 0;
};
Result<Clusters> allocate_clusters(std::vector<Node>& nodes,
                                   const std::vector<std::size_t>& folders,
                                   const Fat32Layout& layout) {
  const std::uint64_t cluster_bytes = layout.cluster_bytes();
  Clusters placed;
  std::uint64_t next = kRootCluster;
  // Gives a node the next clusters in the row, which is what lets FatContent derive each chain
  // from its last cluster alone. The count runs on in 64 bits and the stored values are capped,
  // because the check for room comes only after all is placed; capped values never get past it.
  auto allocate = [&](Node& node, std::uint64_t clusters) {
    if (clusters == 0) return;
    node.first_cluster = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, UINT32_MAX));
    node.clusters = static_cast<std::uint32_t>(std::min<std::uint64_t>(clusters, UINT32_MAX));
    next += clusters;
    placed.ends.push_back(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(next - 1, UINT32_MAX)));
  };
  // The root is first in `folders` and so lands at cluster 2, as the boot sector says. With
  // 4096-byte clusters, a root and a folder of one cluster each and a file of 10000 bytes get 2, 3
  // and 4 to 6: ends are {2, 3, 6} and 5 are used.
  for (std::size_t i : folders) allocate(nodes[i], nodes[i].clusters);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].folder) continue;
    placed.order.push_back(i);
    allocate(nodes[i], (nodes[i].size + cluster_bytes - 1) / cluster_bytes);
  }
  placed.used = next - kRootCluster;
  // Checked after everything is counted, so that the error can tell the whole size needed.
  if (placed.used > layout.cluster_count) {
    std::uint64_t needed = layout.data_offset() + placed.used * cluster_bytes;
    return fail(Error("the disk is too small: its contents need " + format_byte_count(needed) +
                          " with the file system, and the disk holds " +
                          format_byte_count(layout.disk_bytes),
                      ErrorKind::DiskTooSmall));
  }

  return placed;
}

// A folder's entries: the root's label, or "." and "..", then a name (long and short) for each
// of what it holds; as many clusters as it takes.
std::string folder_bytes(const std::vector<Node>& nodes, std::size_t index,
                         const VolumeIdentity& identity, std::uint64_t cluster_bytes) {
  const Node& folder = nodes[index];
  std::string bytes;
  if (index == 0) {
    ShortName label;
    label.fill(' ');
    std::string text = identity.label.substr(0, 11);
    std::copy(text.begin(), text.end(), label.begin());
    append(bytes, short_entry(label, kAttributeVolumeLabel, 0, 0, 0, identity.when));
  } else {
    // For a folder directly in the root, FAT32 wants 0 in "..", not the root's real cluster 2.
    std::uint32_t parent = folder.parent == 0 ? 0 : nodes[folder.parent].first_cluster;
    append(bytes, short_entry(dot_name("."), kAttributeDirectory, 0, folder.first_cluster, 0,
                              identity.when));
    append(bytes, short_entry(dot_name(".."), kAttributeDirectory, 0, parent, 0, identity.when));
  }
  for (std::size_t child : folder.children) {
    const Node& node = nodes[child];
    if (node.written.needs_long_name) {
      // Long entries must stand right before their short one and carry its checksum, or readers
      // take them for leftovers and show the short name.
      for (const DirectoryEntry& entry :
           long_name_entries(node.name, short_name_checksum(node.written.short_name)))
        append(bytes, entry);
    }
    append(
        bytes,
        short_entry(node.written.short_name, node.folder ? kAttributeDirectory : kAttributeArchive,
                    node.written.case_marks, node.first_cluster,
                    node.folder ? 0 : static_cast<std::uint32_t>(node.size), identity.when));
  }
  // Entries of zeros mark the end of the folder. name_entries counted at least as many entries as
  // are written here, so this only ever adds bytes and cuts none.
  bytes.resize(std::size_t{folder.clusters} * cluster_bytes, '\0');
  return bytes;
}

}  // namespace

Result<DiskPlan> plan_disk(const Fat32Layout& layout, const std::vector<VolumeFile>& files,
                           const VolumeIdentity& identity) {
  auto tree = volume_tree(files);
  if (!tree) return pass_on(tree);
  std::vector<Node>& nodes = *tree;
  const std::uint64_t cluster_bytes = layout.cluster_bytes();
  auto named = name_entries(nodes, cluster_bytes);
  if (!named) return pass_on(named);
  const std::vector<std::size_t>& folders = *named;
  auto placed = allocate_clusters(nodes, folders, layout);
  if (!placed) return pass_on(placed);
  const auto& [ends, order, used] = *placed;

  DiskPlan image;
  image.layout = layout;
  image.used_clusters = used;
  image.folders = folders.size() - 1;
  image.files = order.size();
  image.boot_sector_offset = layout.partition_offset();
  // Pieces carry a length but no position: each lies where the one before it ends. Every gap must
  // therefore be filled with zeros, and the order below must be that of the clusters handed out,
  // or all that follows is shifted.
  auto& pieces = image.pieces;
  auto add = [&](std::vector<Piece> more) {
    for (Piece& piece : more) pieces.push_back(std::move(piece));
  };
  auto zeros = [&](std::uint64_t length) {
    if (length > 0) pieces.push_back(Piece{length, nullptr, 0});
  };
  image.partition = {layout.partition_start, layout.partition_sectors, kFat32Lba,
                     identity.disk_signature};
  add(whole(wim::memory_bytes(mbr_sector(image.partition, layout.sector_size)),
            layout.sector_size));
  zeros(layout.partition_offset() - layout.sector_size);
  std::string reserved = reserved_area(layout, identity, used);
  // The size is taken before the string is moved from.
  std::uint64_t reserved_size = reserved.size();
  add(whole(wim::memory_bytes(std::move(reserved)), reserved_size));
  auto fat =
      std::make_shared<FatContent>(ends, static_cast<std::uint32_t>(used), layout.fat_bytes());
  // One source serves both FATs, which are thus the same to the byte; it can, as reading changes
  // nothing in it.
  add(whole(fat, layout.fat_bytes()));
  add(whole(fat, layout.fat_bytes()));
  for (std::size_t i : folders) {
    std::string bytes = folder_bytes(nodes, i, identity, cluster_bytes);
    std::uint64_t size = bytes.size();
    add(whole(wim::memory_bytes(std::move(bytes)), size));
  }
  for (std::size_t i : order) {
    const Node& node = nodes[i];
    add(node.content);
    // Fills the file's last cluster: 10000 bytes in 3 clusters of 4096 leave 2288. For an empty
    // file this is 0 and adds no piece.
    zeros(std::uint64_t{node.clusters} * cluster_bytes - node.size);
    image.file_bytes += node.size;
  }
  // The sum of all piece lengths so far, as the clusters used have no gaps.
  image.written_end = layout.data_offset() + used * cluster_bytes;
  // A small volume is filled up with zeros to 8 MiB, so the stretch cleared at the disk's start is
  // part of the image: contents ending at 5 MiB get 3 MiB more. The partition's end caps it.
  std::uint64_t cleared = std::min(kClearedAtStart, layout.partition_end());
  if (image.written_end < cleared) {
    zeros(cleared - image.written_end);
    image.written_end = cleared;
  }
  return image;
}

}  // namespace usb
