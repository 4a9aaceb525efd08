#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "agent/backup/backup.hpp"
#include "agent/command_requests.hpp"
#include "common/error.hpp"

// Runs the bundle's script `name` from pe\payload (a copy in the job directory) through
// PowerShell; returns "{name} ok\n{out}\n{err}".
Result<std::string> run_bundle_script(const std::string& name);

// The bundle's script that sets up the one-time start into WinPE, and the one (optional) that
// takes it back.
inline constexpr const char* kApplyBootOnce = "Apply-BootOnce.ps1";
inline constexpr const char* kRemoveBootOnce = "Remove-BootOnce.ps1";

// Stages WinPE, the image and the job file in the kit root, then sets up the one-time boot.
// With a backup, the chosen items are backed up and verified first: a backup that fails fails
// prepare before a job file is written, so no wipe can be armed on it.
Result<void> prepare_pe(const PrepareRequest& request);
