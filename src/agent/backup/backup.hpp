#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "agent/backup/backup_items.hpp"
#include "common/error.hpp"

// The backup before a reinstall: the chosen items of the current user copied to a new folder
// "TarvikBackup/{UTC time}" on a volume the install leaves alone, a manifest of every file with
// its size and SHA-256 written last, and every copied file read back and checked against it.

struct BackupRequest {
  std::vector<BackupItem> items;
  std::optional<std::filesystem::path> to;  // a folder the user named; else a volume is chosen
};

struct BackupResult {
  std::filesystem::path folder;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t skipped = 0;  // links, unreadable files: listed in the manifest with why
};

// Fails, with what went wrong, on anything that leaves the backup incomplete or unverified:
// no volume with room, a write or a read-back that fails, a driver export that fails. A file
// that cannot be read is skipped and listed, never silently.
Result<BackupResult> back_up(const BackupRequest& request);

// The name of the manifest in a backup folder.
inline constexpr const char* kBackupManifest = "manifest.json";
