#include "agent/commands/info.hpp"

#include "agent/activity_log.hpp"
#include "agent/snapshot.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

Result<void> run_info(bool json) {
  auto snapshot = collect_snapshot();
  if (!snapshot) return pass_on(snapshot);
  platform::write_stdout(json ? to_terminal_json(snapshot_json(*snapshot)) + "\n"
                              : printable_lines(snapshot_text(*snapshot)));
  return append_log("info collected");
}
