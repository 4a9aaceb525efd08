#pragma once

#include <filesystem>
#include <vector>

#include "agent/client_contract.hpp"
#include "common/error.hpp"
#include "platform/platform.hpp"

// The backups on this computer's volumes: each TarvikBackup/{time} folder, read from its
// manifest, or said to be stopped or damaged.

// What a volume's backups folder may hold, and a manifest's largest size: more is no backup of
// ours.
inline constexpr std::size_t kMostBackupsPerVolume = 1000;
inline constexpr std::size_t kLargestManifest = 256u << 20;

// The manifest of the backup in `folder`, when the backup is whole; else why not: "it was
// stopped before it was finished", "its manifest cannot be read: …", "its manifest is damaged".
Result<Json> read_manifest(const std::filesystem::path& folder);

// The backups of `volumes`, newest first.
std::vector<FoundBackup> find_backups(const std::vector<platform::Volume>& volumes);

// One backup folder as its manifest describes it.
FoundBackup read_backup(const std::filesystem::path& folder, const std::string& volume);
