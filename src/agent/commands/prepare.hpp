#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "agent/backup/backup.hpp"
#include "agent/command_requests.hpp"
#include "common/error.hpp"

// Runs the bundle's Apply-BootOnce.ps1 (a copy in the job directory) through PowerShell;
// returns "Apply-BootOnce.ps1 ok\n{out}\n{err}".
Result<std::string> run_apply_boot_once();

// Stages WinPE, the image and the job file in the kit root, then sets up the one-time boot.
// With a backup, the chosen items are backed up and verified first: a backup that fails fails
// prepare before a job file is written, so no wipe can be armed on it.
Result<void> prepare_pe(const PrepareRequest& request);
