#include "agent/staged_job.hpp"

#include <algorithm>

#include "wire/backup_items.hpp"
#include "common/clock.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

JobMoment job_moment_now() {
  JobMoment moment{std::nullopt, now_rfc3339()};
  if (auto url = platform::env("DEFAULT_IMAGE_URL")) {
    std::string_view trimmed = trim_unicode_space(*url);
    if (!trimmed.empty()) moment.image_url = std::string(trimmed);
  }
  return moment;
}

OrderedJson staged_job(const AgentConfig& config, const JobState& state, const JobMedium& medium,
                       const std::optional<StagedBackup>& backup, const JobMoment& moment) {
  OrderedJson job = OrderedJson::object();
  job["order_code"] = string_or_null<OrderedJson>(config.order_code);
  job["device_id"] = config.device_id;
  // The token lets the console take this machine's reports: it stays on this machine.
  job["device_token"] =
      medium.carries_token ? string_or_null<OrderedJson>(config.device_token) : OrderedJson();
  job["image_sku"] = *state.image_sku;
  job["image_path"] = medium.image_path;
  if (state.image_sha256 && medium.image_whole) job["image_sha256"] = *state.image_sha256;
  if (moment.image_url) job["image_url"] = *moment.image_url;
  // The image the pull found to be the edition asked for; the first when nothing could tell.
  job["image_index"] = state.image_index.value_or(1);
  if (state.image_edition) job["image_edition"] = *state.image_edition;
  job["firmware"] = medium.firmware;
  job["confirm_wipe"] = medium.installer;
  if (medium.installer) job["unattended"] = false;
  if (backup) {
    job["backup_items"] = OrderedJson::array();
    for (BackupItem item : backup->items)
      job["backup_items"].push_back(std::string(backup_item_name(item)));
    job["backup_dir"] = path_text(backup->folder);
    // Where the bundle's script in WinPE finds the drivers to add to the new system offline.
    if (std::find(backup->items.begin(), backup->items.end(), BackupItem::Drivers) !=
        backup->items.end())
      job["driver_backup_dir"] = path_text(backup->folder / "drivers");
  }
  job["console_url"] = config.console_url;
  job["created_at"] = moment.created_at;
  return job;
}
