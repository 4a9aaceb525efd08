#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/client_contract.hpp"
#include "common/error.hpp"

// A backup brought back after the reinstall: each file of the chosen items copied from the
// backup folder to the current user's folder of its kind, checked against the manifest as it
// is copied, under a temporary name until it is whole and checked. Nothing is overwritten.

struct RestoreRequest {
  std::filesystem::path from;     // the backup's folder
  std::vector<BackupItem> items;  // empty: every item of the user's folders it holds
  bool dry_run = false;           // say what would happen, and change nothing
  bool other_computer = false;    // a backup from another computer, taken all the same
};

// What became of each file: restored, already there with the same bytes, put beside a different
// file of that name, or refused (its bytes are not the manifest's, its path is no safe one).
struct RestoreOutcome {
  std::uint64_t restored = 0, already = 0, beside = 0, bytes = 0;
  std::vector<std::pair<std::string, std::string>> put_beside;  // backup path, name given
  std::vector<std::pair<std::string, std::string>> refused;     // backup path, why
  // What stays in the backup, by item: the browsers' bookmarks go back their own way (not by
  // this restore).
  std::map<std::string, std::uint64_t> left;
  // The drivers, when the backup holds them and they were chosen: pnputil's exit code (0, or
  // 3010 when a restart finishes the job), or why it could not run.
  std::optional<int> drivers_exit;
  std::string drivers_problem;
};

// Fails, before anything is copied, while another restore runs, on a backup that is not whole, a
// manifest that does not read, a backup of another computer (unless asked for), or a target without
// room (the room needed said).
Result<RestoreOutcome> restore_backup(const RestoreRequest& request);

// The name a restored file takes beside a different one: "报告 (恢复).docx", then
// "报告 (恢复 2).docx" and so on.
std::string beside_name(const std::string& name, int attempt);
