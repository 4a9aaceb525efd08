#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"

// What a backup before the reinstall may hold: four of the user's folders and the drivers.
enum class BackupItem { Desktop, Documents, Downloads, Favorites, Drivers };

// Their names on the command line, in a console's payload and in the job file, in the order
// the client's screen shows them and the job file lists them.
struct BackupItemName {
  BackupItem item;
  std::string_view name;
};
inline constexpr std::array<BackupItemName, 5> kBackupItemNames = {{
    {BackupItem::Desktop, "desktop"},
    {BackupItem::Documents, "documents"},
    {BackupItem::Downloads, "downloads"},
    {BackupItem::Favorites, "favorites"},
    {BackupItem::Drivers, "drivers"},
}};

// The item of a name; none for a name no item has.
std::optional<BackupItem> backup_item_named(std::string_view name);

// The items by their names.
std::string_view backup_item_name(BackupItem item);

// "desktop,documents": a comma-separated list of the names above, in any order, each at most
// once counted; returned in the order above. Fails on an empty list, an empty or unknown name.
Result<std::vector<BackupItem>> parse_backup_items(std::string_view list);

// The same from a JSON list of names (the console's "backup").
Result<std::vector<BackupItem>> backup_items_from_json(const Json& list);
