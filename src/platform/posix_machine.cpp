#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/machine_detail.hpp"
#include "platform/platform.hpp"

namespace platform {

namespace fs = std::filesystem;

MachineReadings read_machine() {
  MachineReadings readings;
  std::error_code error;
  // The kernel shows the EFI folder only when it booted from UEFI; without /sys/firmware at
  // all (a container) nothing can be told.
  if (fs::exists("/sys/firmware", error)) readings.uefi = fs::exists("/sys/firmware/efi", error);
  readings.runs_64bit = detail::processor_runs_64bit();
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page > 0)
    readings.memory_bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  if (fs::exists("/sys/class/tpm", error)) {
    readings.tpm_version = 0;
    std::ifstream major("/sys/class/tpm/tpm0/tpm_version_major");
    int version = 0;
    if (major >> version && version > 0 && version < 10) readings.tpm_version = version;
  }
  // Firmware that offers Secure Boot keeps its state in this variable, on or off.
  if (readings.uefi) {
    readings.secure_boot_capable =
        *readings.uefi &&
        fs::exists("/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c",
                   error);
  }
  // The disk of the root file system stands for disk 0; /sys counts its 512-byte sectors.
  if (auto disk = erased_disk()) {
    std::ifstream sectors("/sys/block/" + *disk + "/size");
    std::uint64_t count = 0;
    if (sectors >> count && count > 0) readings.disk0_bytes = count * 512;
  }
  // "zh_CN.UTF-8" as images name languages: "zh-CN". "C" and "POSIX" name none.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(variable);
    if (!value || value->empty()) continue;
    std::string name = value->substr(0, value->find_first_of(".@"));
    if (name == "C" || name == "POSIX") break;
    for (char& c : name) c = c == '_' ? '-' : c;
    readings.ui_language = name;
    break;
  }
  return readings;
}

}  // namespace platform
