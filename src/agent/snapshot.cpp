/*
 * Gathers one description of the machine and renders it as text for people or as JSON for
 * programs. collect_snapshot() fails only when machine_facts() fails as a whole. A single fact
 * that could not be learnt stays an empty optional, which the text shows as "unknown" and the JSON
 * as null, so both forms keep the same set of lines or keys on every machine.
 */
#include "agent/snapshot.hpp"

#include "agent/machine_facts.hpp"
#include "agent/version.hpp"
#include "common/progress_text.hpp"
#include "platform/platform.hpp"

namespace {

// `show` is called only when there is a value, so the formatters passed in need not handle a
// missing one.
template <class T, class Show>
std::string or_unknown(const std::optional<T>& value, Show show) {
  return value ? show(*value) : std::string("unknown");
}

// Both branches build an OrderedJson, as the conditional operator needs one common type; the fact
// keeps its own JSON type, number or boolean.
template <class T>
OrderedJson or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// Any value other than Uefi is named "bios"; a new enumerator would need a case of its own here.
std::string firmware_name(Firmware firmware) {
  return firmware == Firmware::Uefi ? "uefi" : "bios";
}

}  // namespace

std::string computer_name() {
  if (auto name = platform::env("COMPUTERNAME")) return *name;
  if (auto name = platform::env("HOSTNAME")) return *name;
  return "unknown";
}

Result<MachineSnapshot> collect_snapshot() {
  auto target = platform::target_names();
  auto read = machine_facts();
  if (!read) return pass_on(read);
  MachineFacts facts = *read;
  // The size becomes part of disks_note here, so an unknown size still leaves a full sentence
  // ending in "unknown". The raw number stays in facts for the JSON.
  std::string disk0 = or_unknown(facts.disk0_bytes, format_byte_count);
  return MachineSnapshot{
      .os = target.os,
      .arch = target.arch,
      .hostname = computer_name(),
      .family = target.family,
      .agent_version = std::string(kAgentVersion),
      .disks_note = "disk 0 (erased by the install): " + disk0,
      .facts = facts,
  };
}

std::string snapshot_text(const MachineSnapshot& snapshot) {
  const MachineFacts& facts = snapshot.facts;
  auto yes_no = [](bool value) { return std::string(value ? "yes" : "no"); };
  return "os:           " + snapshot.os + "\n" +                                        //
         "arch:         " + snapshot.arch + "\n" +                                      //
         "hostname:     " + snapshot.hostname + "\n" +                                  //
         "family:       " + snapshot.family + "\n" +                                    //
         "agent:        " + snapshot.agent_version + "\n" +                             //
         "disks:        " + snapshot.disks_note + "\n" +                                //
         "firmware:     " + or_unknown(facts.firmware, firmware_name) + "\n" +          //
         "64-bit cpu:   " + or_unknown(facts.runs_64bit, yes_no) + "\n" +               //
         "memory:       " + or_unknown(facts.memory_bytes, format_byte_count) + "\n" +  //
         "tpm:          " +
         or_unknown(facts.tpm_version,
                    [](int version) {
                      // Zero means the machine was found to have no TPM, which differs from an
                      // unknown version: 0 prints "none", 2 prints "2.0", and an empty optional
                      // prints "unknown".
                      return version == 0 ? std::string("none") : std::to_string(version) + ".0";
                    }) +
         "\n" +  //
         "secure boot:  " +
         or_unknown(facts.secure_boot_capable,
                    [](bool capable) { return std::string(capable ? "offered" : "not offered"); }) +
         "\n";
}

// OrderedJson keeps the order of insertion, so the order of these assignments is the order of the
// output.
OrderedJson snapshot_json(const MachineSnapshot& snapshot) {
  const MachineFacts& facts = snapshot.facts;
  OrderedJson json = OrderedJson::object();
  json["os"] = snapshot.os;
  json["arch"] = snapshot.arch;
  json["hostname"] = snapshot.hostname;
  json["family"] = snapshot.family;
  json["agent_version"] = snapshot.agent_version;
  json["disks_note"] = snapshot.disks_note;
  // Firmware is an enum, so it goes out by name, the same one the text shows, and not through
  // or_null.
  json["firmware"] = facts.firmware ? OrderedJson(firmware_name(*facts.firmware)) : nullptr;
  json["cpu_64bit"] = or_null(facts.runs_64bit);
  json["memory_bytes"] = or_null(facts.memory_bytes);
  // Stays a number here: 0 for no TPM, null for unknown.
  json["tpm_version"] = or_null(facts.tpm_version);
  json["secure_boot_capable"] = or_null(facts.secure_boot_capable);
  json["disk0_bytes"] = or_null(facts.disk0_bytes);
  return json;
}
