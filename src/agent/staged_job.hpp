#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/client_contract.hpp"
#include "agent/config.hpp"
#include "agent/job_state.hpp"
#include "common/json.hpp"

// The job file WinPE reads ("job.json"): what to install from where, and what to do first.

// What a backup before the install holds: its items, in order, and its folder.
struct StagedBackup {
  std::vector<BackupItem> items;
  std::filesystem::path folder;
};

// Where the job file is read, which decides some of what it says.
struct JobMedium {
  std::string image_path;     // the image as WinPE reaches it
  bool image_whole = true;    // the very file pulled: its checksum holds
  std::string firmware;       // "uefi", "mbr", or "detect": the firmware the disk is laid out for
  bool carries_token = true;  // false on a USB disk, which leaves this computer
  // A USB disk is an installer: started on a computer, WinPE may erase its disk 0, but only
  // once the person there answers (attended). On this computer `install` arms the wipe.
  bool installer = false;
};

// What the job file takes from the moment it is made: the image's address for WinPE
// (DEFAULT_IMAGE_URL, trimmed; none when blank) and the time.
struct JobMoment {
  std::optional<std::string> image_url;
  std::string created_at;
};
JobMoment job_moment_now();

OrderedJson staged_job(const AgentConfig& config, const JobState& state, const JobMedium& medium,
                       const std::optional<StagedBackup>& backup, const JobMoment& moment);
