#include "wire/backup_items.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace {

Result<std::vector<BackupItem>> from_names(const std::vector<std::string_view>& names) {
  if (names.empty()) return fail("no backup item given");
  std::array<bool, kBackupItemNames.size()> chosen{};
  for (std::string_view name : names) {
    auto item = backup_item_named(name);
    if (!item) {
      std::string known;
      for (const BackupItemName& each : kBackupItemNames)
        known += (known.empty() ? "" : ", ") + std::string(each.name);
      return fail("unknown backup item `" + quote_excerpt(name) + "`, expected some of " + known);
    }
    chosen[static_cast<std::size_t>(*item)] = true;
  }
  std::vector<BackupItem> items;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (chosen[i]) items.push_back(kBackupItemNames[i].item);
  }
  return items;
}

}  // namespace

std::optional<BackupItem> backup_item_named(std::string_view name) {
  for (const BackupItemName& entry : kBackupItemNames) {
    if (entry.name == name) return entry.item;
  }
  return std::nullopt;
}

std::string_view backup_item_name(BackupItem item) {
  for (const BackupItemName& entry : kBackupItemNames) {
    if (entry.item == item) return entry.name;
  }
  return {};
}

Result<std::vector<BackupItem>> parse_backup_items(std::string_view list) {
  std::vector<std::string_view> names;
  if (!list.empty()) {
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t end = std::min(list.find(',', start), list.size());
      names.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  return from_names(names);
}

Result<std::vector<BackupItem>> backup_items_from_json(const Json& list) {
  if (!list.is_array()) return fail("backup is not a list of names");
  std::vector<std::string_view> names;
  for (const Json& name : list) {
    if (!name.is_string()) return fail("backup is not a list of names");
    names.push_back(name.get_ref<const std::string&>());
  }
  return from_names(names);
}
