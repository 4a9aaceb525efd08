#include "agent/machine_facts.hpp"

#include "common/text.hpp"
#include "platform/platform.hpp"

namespace {

std::optional<std::uint64_t> number_from(const char* variable) {
  auto text = platform::env(variable);
  return text ? parse_decimal(*text) : std::nullopt;
}

// Read once: the TPM's library is loaded to ask it.
const platform::MachineReadings& machine_readings() {
  static const platform::MachineReadings read = platform::read_machine();
  return read;
}

Result<MachineFacts> gather() {
  const platform::MachineReadings& readings = machine_readings();
  MachineFacts facts;
  if (readings.uefi) facts.firmware = *readings.uefi ? Firmware::Uefi : Firmware::Bios;
  // A command shell fills FIRMWARE_TYPE for itself; set for a program, it says what to assume.
  facts.secure_boot_capable = readings.secure_boot_capable;
  if (auto setting = platform::env("FIRMWARE_TYPE")) {
    auto firmware = firmware_from_setting(*setting);
    if (!firmware) return pass_on(firmware);
    facts.firmware = *firmware;
    // What the real firmware offers says nothing of the one assumed.
    facts.secure_boot_capable.reset();
    if (facts.firmware == Firmware::Bios) facts.secure_boot_capable = false;
  }
  if (auto set = number_from("CORVANE_SECURE_BOOT"); set && *set <= 1)
    facts.secure_boot_capable = *set == 1;
  facts.runs_64bit = readings.runs_64bit;
  if (auto set = number_from("CORVANE_CPU_64BIT"); set && *set <= 1) facts.runs_64bit = *set == 1;
  facts.memory_bytes = readings.memory_bytes;
  if (auto set = number_from("CORVANE_MEMORY_BYTES")) facts.memory_bytes = *set;
  facts.tpm_version = readings.tpm_version;
  if (auto set = number_from("CORVANE_TPM_VERSION"); set && *set < 10)
    facts.tpm_version = static_cast<int>(*set);
  facts.disk0_bytes = readings.disk0_bytes;
  if (auto set = number_from("CORVANE_DISK0_BYTES")) facts.disk0_bytes = *set;
  return facts;
}

}  // namespace

Result<Firmware> firmware_from_setting(std::string_view setting) {
  std::string word = ascii_lowercase(trim_unicode_space(setting));
  if (word == "uefi" || word == "efi") return Firmware::Uefi;
  if (word == "bios" || word == "legacy" || word == "mbr") return Firmware::Bios;
  return fail("FIRMWARE_TYPE is " + quote_excerpt(setting) +
              ": say uefi (or efi) or bios (or legacy, mbr)");
}

Result<MachineFacts> machine_facts() {
  static const Result<MachineFacts> facts = gather();
  return facts;
}

std::string machine_language() { return machine_readings().ui_language; }
