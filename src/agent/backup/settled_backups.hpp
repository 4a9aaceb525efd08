#pragma once

#include <string>
#include <vector>

#include "agent/client_contract.hpp"
#include "common/error.hpp"

// What the user did with each backup on this system, kept in the agent's data folder (a new
// system starts without it): restored, or told the client not to offer it again. The client
// offers a backup only while it is neither.

inline constexpr const char* kRestored = "restored";
inline constexpr const char* kDismissed = "dismissed";
// The newest this many are kept.
inline constexpr std::size_t kMostSettledBackups = 256;

// Records `how` for the backup made at `created_at` in `folder`.
Result<void> record_settled(const std::string& folder, const std::string& created_at,
                            const std::string& how);

// Fills in each backup's `settled` from the record.
void mark_settled(std::vector<FoundBackup>& backups);
