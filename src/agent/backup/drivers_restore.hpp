#pragma once

#include <filesystem>
#include <vector>

#include "agent/backup/restore_copy.hpp"
#include "agent/client_contract.hpp"

// The backed-up drivers offered to the new system, one package at a time so that each has its
// own answer: a package's files are checked against the manifest first, then pnputil adds its
// .inf and installs it on the devices that want it.

// More packages than a computer has: a manifest that lists more is not followed further.
inline constexpr std::size_t kMostDriverPackages = 4096;

// pnputil's exit status read as what became of one driver (0 added; 3010 added, a restart
// finishes it; 259 no device wants it or it has as good a one: present already).
DriverResult driver_result_of(int exit_code);

// The packages among `files` (each .inf under "drivers/"); with `dry_run` only listed, as added.
std::vector<RestoredDriver> add_drivers(const std::filesystem::path& from,
                                        const std::vector<ManifestFile>& files, bool dry_run);
