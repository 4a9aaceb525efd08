#pragma once

#include <string>

#include "common/json.hpp"

// A small fixed description of the machine and the agent.
struct MachineSnapshot {
  std::string os;
  std::string arch;
  std::string hostname;
  std::string family;
  std::string agent_version;
  std::string disks_note;
};

// COMPUTERNAME if set, else HOSTNAME if set, else "unknown"; values used as they are.
std::string computer_name();

MachineSnapshot collect_snapshot();

// Six lines, each a label padded to 14 characters and the value.
std::string snapshot_text(const MachineSnapshot& snapshot);

// The record as a JSON object in field order.
OrderedJson snapshot_json(const MachineSnapshot& snapshot);
