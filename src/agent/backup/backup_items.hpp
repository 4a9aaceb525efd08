#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "agent/client_contract.hpp"
#include "common/error.hpp"
#include "common/json.hpp"

// The items (kBackupItems) by their names.
std::string_view backup_item_name(BackupItem item);

// "desktop,documents": a comma-separated list of the names above, in any order, each at most
// once counted; returned in the order above. Fails on an empty list, an empty or unknown name.
Result<std::vector<BackupItem>> parse_backup_items(std::string_view list);

// The same from a JSON list of names (the console's "backup").
Result<std::vector<BackupItem>> backup_items_from_json(const Json& list);
