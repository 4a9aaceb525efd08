#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "agent/backup/backup.hpp"
#include "agent/requests.hpp"
#include "common/error.hpp"

// Fails unless `pe_dir` holds boot.sdi and sources/boot.wim, a Windows image (its header and
// XML data readable) of at least 1,000,000 bytes: the strict check of real boot files.
Result<void> check_boot_files(const std::filesystem::path& pe_dir);

// Fails unless both boot files are there, whatever their size.
Result<void> check_boot_files_present(const std::filesystem::path& pe_dir);

// Copies a directory tree over `to`, replacing files of the same name.
Result<void> copy_dir_all(const std::filesystem::path& from, const std::filesystem::path& to);

// Downloads the PE bundle from `url` (verified as an image pull is) and stages it in the kit
// root's pe folder in place of what was there, its boot files checked strictly.
Result<void> stage_pe_bundle(const std::string& url, const std::optional<std::string>& sha256,
                             bool allow_unverified);

// Runs the bundle's Apply-BootOnce.ps1 (a copy in the job directory) through PowerShell;
// returns "Apply-BootOnce.ps1 ok\n{out}\n{err}".
Result<std::string> run_apply_boot_once();

// Stages WinPE, the image and the job file in the kit root, then sets up the one-time boot.
// With a backup, the chosen items are backed up and verified first: a backup that fails fails
// prepare before a job file is written, so no wipe can be armed on it.
Result<void> prepare_pe(const PrepareRequest& request);
