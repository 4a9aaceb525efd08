#pragma once

#include "common/error.hpp"

#include <string>

#include "agent/machine_fit.hpp"
#include "common/json.hpp"

// A small description of the machine and the agent, with the facts that decide which editions
// it can run.
struct MachineSnapshot {
  std::string os;
  std::string arch;
  std::string hostname;
  std::string family;
  std::string agent_version;
  std::string disks_note;
  MachineFacts facts;
};

// COMPUTERNAME if set, else HOSTNAME if set, else "unknown"; values used as they are.
std::string computer_name();

Result<MachineSnapshot> collect_snapshot();

// A line each, a label padded to 14 characters and the value: the six fields, then the facts
// ("unknown" where none could be learnt).
std::string snapshot_text(const MachineSnapshot& snapshot);

// The record as a JSON object in field order, the facts last (null where unknown).
OrderedJson snapshot_json(const MachineSnapshot& snapshot);
