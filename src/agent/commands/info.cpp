#include "agent/commands/info.hpp"

#include "agent/activity_log.hpp"
#include "agent/snapshot.hpp"
#include "platform/platform.hpp"

Result<void> run_info(bool json) {
  MachineSnapshot snapshot = collect_snapshot();
  platform::write_stdout(json ? to_pretty_json(snapshot_json(snapshot)) + "\n"
                              : snapshot_text(snapshot));
  return append_log("info collected");
}
