#include "agent/machine_fit.hpp"

// Rests on the order of the enumerators: a reason declared up to ImageLargerThanDisk refuses, one
// after it only warns. Place a new one accordingly.
bool is_refusal(FitReason reason) { return reason <= FitReason::ImageLargerThanDisk; }

std::vector<FitReason> judge_fit(const MachineFacts& facts, SystemKind edition,
                                 std::optional<std::uint64_t> image_bytes) {
  using enum FitReason;
  const bool windows11 = edition.release == WindowsRelease::Windows11;
  const bool is_64bit = edition.arch == kArchX64 || edition.arch == kArchArm64;
  const bool uefi = facts.firmware == Firmware::Uefi, bios = facts.firmware == Firmware::Bios;
  std::vector<FitReason> reasons;
  auto when = [&](bool holds, FitReason reason) {
    if (holds) reasons.push_back(reason);
  };
  when(is_64bit && facts.runs_64bit == false, No64BitProcessor);
  when(windows11 && bios, Windows11NeedsUefi);
  when(edition.arch == kArchX86 && uefi, Image32BitOnUefi);
  when(image_bytes && facts.disk0_bytes && *image_bytes > *facts.disk0_bytes, ImageLargerThanDisk);
  when(edition.release == WindowsRelease::Windows7 && uefi, Windows7OnUefi);
  when(windows11 && facts.tpm_version && *facts.tpm_version < 2, Windows11WithoutTpm2);
  when(windows11 && facts.secure_boot_capable == false, Windows11WithoutSecureBoot);
  when(windows11 && facts.memory_bytes && *facts.memory_bytes < kWindows11Memory,
       Windows11WithLittleMemory);
  when(windows11 && facts.disk0_bytes && *facts.disk0_bytes < kWindows11Disk,
       Windows11OnASmallDisk);
  return reasons;
}

std::string_view fit_reason_text(FitReason reason) {
  switch (reason) {
    case FitReason::No64BitProcessor:
      return "this processor cannot run a 64-bit system";
    case FitReason::Windows11NeedsUefi:
      return "Windows 11 needs UEFI firmware; this computer boots BIOS";
    case FitReason::Image32BitOnUefi:
      return "a 32-bit system cannot boot from this computer's UEFI firmware";
    case FitReason::ImageLargerThanDisk:
      return "the system is larger than disk 0";
    case FitReason::Windows7OnUefi:
      return "Windows 7 boots on UEFI firmware only with its compatibility support (CSM) on";
    case FitReason::Windows11WithoutTpm2:
      return "no TPM 2.0: Windows 11 asks for one";
    case FitReason::Windows11WithoutSecureBoot:
      return "no Secure Boot: Windows 11 asks for it";
    case FitReason::Windows11WithLittleMemory:
      // The figure is spelled out here and for the disk below, so both texts must follow
      // kWindows11Memory and kWindows11Disk.
      return "under 4 GiB of memory: Windows 11 asks for 4 GiB";
    case FitReason::Windows11OnASmallDisk:
      return "disk 0 is under 64 GB: Windows 11 asks for 64 GB";
  }
  return "";
}
