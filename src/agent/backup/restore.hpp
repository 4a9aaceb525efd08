#pragma once

#include <filesystem>
#include <vector>

#include "agent/client_contract.hpp"
#include "common/error.hpp"

// A backup brought back after the reinstall: each file of the chosen items copied from the
// backup folder to the current user's folder of its kind, checked against the manifest as it
// is copied, under a temporary name until it is whole and checked; nothing is overwritten. The
// favourites bring the browsers' bookmarks back into their profiles, the drivers item offers
// the backed-up drivers to the system.

struct RestoreRequest {
  std::filesystem::path from;     // the backup's folder
  std::vector<BackupItem> items;  // empty: every item it holds
  bool dry_run = false;           // say what would happen, and change nothing
  bool other_computer = false;    // a backup from another computer, taken all the same
  bool dismiss = false;           // restore nothing: the client stops offering this backup
};

// Fails, before anything is copied, while another restore runs, on a backup that is not whole, a
// manifest that does not read, a backup of another computer (unless asked for), or a target without
// room (the room needed said).
Result<RestoreReport> restore_backup(const RestoreRequest& request);

// Records that the client offers the backup in `from` no more.
Result<void> dismiss_backup(const std::filesystem::path& from);

// The folder's text as restore list names it and the record of settled backups keeps it.
std::string backup_folder_text(const std::filesystem::path& folder);
