/*
 * Gathers a few facts about the machine and the agent into one record, then renders that record as
 * aligned text or as JSON. Both renderers work from the record alone, so they agree when given the
 * same one. A new field has to be added to the record, the collector and both renderers.
 */
#include "agent/snapshot.hpp"

#include "agent/version.hpp"
#include "platform/platform.hpp"

std::string computer_name() {
  // A variable that env returns as an empty string still counts as set and ends the search.
  if (auto name = platform::env("COMPUTERNAME")) return *name;
  if (auto name = platform::env("HOSTNAME")) return *name;
  return "unknown";
}

MachineSnapshot collect_snapshot() {
  auto target = platform::target_names();
  return MachineSnapshot{
      .os = target.os,
      .arch = target.arch,
      .hostname = computer_name(),
      .family = target.family,
      .agent_version = std::string(kAgentVersion),
      .disks_note = "MVP: detailed disk inventory lands in Windows build (wmi/winapi)",
  };
}

std::string snapshot_text(const MachineSnapshot& snapshot) {
  return "os:           " + snapshot.os + "\n" +    //
         "arch:         " + snapshot.arch + "\n" +  //
         "hostname:     " + snapshot.hostname + "\n" + "family:       " + snapshot.family +
         "\n" +  //
         "agent:        " + snapshot.agent_version + "\n" + "disks:        " + snapshot.disks_note +
         "\n";
}

OrderedJson snapshot_json(const MachineSnapshot& snapshot) {
  // Keys are inserted in the record's field order, which the ordered object keeps.
  OrderedJson json = OrderedJson::object();
  json["os"] = snapshot.os;
  json["arch"] = snapshot.arch;
  json["hostname"] = snapshot.hostname;
  json["family"] = snapshot.family;
  json["agent_version"] = snapshot.agent_version;
  json["disks_note"] = snapshot.disks_note;
  return json;
}
