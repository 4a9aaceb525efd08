#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "wire/backup_items.hpp"
#include "agent/command_requests.hpp"
#include "common/error.hpp"
#include "platform/platform.hpp"

// The backup before a reinstall: the chosen items of the current user copied to a new folder
// "TarvikBackup/{UTC time}" on a volume the install leaves alone, a manifest of every file with
// its size and SHA-256 written last, and every copied file read back and checked against it.

// What a backup left out, and why.
struct BackupSkip {
  std::string path;  // "desktop/a/b.txt", or the item's name when the whole item
  std::string reason;
  SkipCause cause = SkipCause::Unreadable;
  bool lost = true;  // false: it stays where it is, on a disk the install leaves alone
};

struct BackupResult {
  std::filesystem::path folder;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::vector<BackupSkip> skipped;  // also listed in the manifest

  // Incomplete: something the install may erase was not saved (an item that could not be
  // backed up at all, a file or folder skipped).
  bool incomplete() const;
};

// Fails, with what went wrong, on anything that leaves the backup unverified: no volume with
// room, a write or a read-back that fails, a driver export that fails. What cannot be read or
// made in the backup (a file in use, a link, a folder nested too deep) is skipped and listed,
// never silently. A chosen folder that is a link or a redirection is backed up from where it
// really is, unless that is a disk the install leaves alone. Every level of the user's folders
// is opened relative to the one above it, links refused, so that nothing outside the chosen
// folders is copied however they change meanwhile.
Result<BackupResult> back_up(const BackupRequest& request);

// Where a backup would go, as back_up would choose it, with the room it needs and the room
// there; nothing is written. Fails as back_up would for want of a volume.
struct BackupCheck {
  std::filesystem::path destination;
  std::uint64_t needed = 0;
  std::uint64_t free = 0;
};
Result<BackupCheck> check_backup(const BackupRequest& request);

// The folder of a volume that holds its backups, one folder each, and the name of the manifest
// in a backup's folder: written last, once every file was read back.
inline constexpr const char* kBackupsFolder = "TarvikBackup";
inline constexpr const char* kBackupManifest = "manifest.json";

// The user a backup is made for, as its manifest records it beside the computer's name.
std::string backup_user();

// The SHA-256 (hex) and size of what `file` holds from where it is read.
Result<std::pair<std::string, std::uint64_t>> hash_of(platform::File& file, std::string& buffer);

// The user's folder an item is backed up from, and restored to; none for the drivers.
std::optional<platform::KnownFolder> folder_of(BackupItem item);
// In a backup's folder until its manifest is written: one left there is a backup that was
// stopped. The lock is held while a backup is written (on Windows it goes with the process).
inline constexpr const char* kUnfinishedMark = "UNFINISHED-backup-stopped.txt";
inline constexpr const char* kBackupRunningLock = "backup-running.lock";
