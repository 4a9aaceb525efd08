/*
 * Gathers facts about the running machine into one MachineReadings: firmware, 64-bit ability,
 * memory, TPM and interface language. The probes are independent, so one that fails leaves its own
 * reading unknown or at its default and the rest still run. Functions that some systems lack are
 * looked up at run time, so the program starts without them.
 */
#include <windows.h>

#include "platform/machine_detail.hpp"
#include "platform/platform.hpp"
#include "platform/windows_detail.hpp"

namespace platform {

namespace {

// GetFirmwareType came with Windows 8 (and Wine may lack it): looked up, not linked. Before it,
// reading any firmware variable fails with ERROR_INVALID_FUNCTION on BIOS alone.
std::optional<bool> booted_from_uefi() {
  using GetFirmwareTypeFunction = BOOL(WINAPI*)(PFIRMWARE_TYPE);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto get_type = kernel == nullptr
                      ? nullptr
                      : reinterpret_cast<GetFirmwareTypeFunction>(
                            reinterpret_cast<void*>(GetProcAddress(kernel, "GetFirmwareType")));
  if (get_type != nullptr) {
    // If the call fails, the type stays unknown and the answer is nullopt rather than a guess.
    FIRMWARE_TYPE type = FirmwareTypeUnknown;
    if (get_type(&type) && type == FirmwareTypeUefi) return true;
    if (type == FirmwareTypeBios) return false;
    return std::nullopt;
  }
  // Called only for the error it leaves, so nothing may come between it and GetLastError.
  GetFirmwareEnvironmentVariableW(L"", L"{00000000-0000-0000-0000-000000000000}", nullptr, 0);
  return GetLastError() != ERROR_INVALID_FUNCTION;
}

// Tbsi_GetDeviceInfo's answer (tbs.h), looked up in tbs.dll, which older systems lack.
struct TpmDeviceInfo {
  UINT32 structVersion, tpmVersion, tpmInterfaceType, tpmImpRevision;
};
constexpr UINT32 kTbsSuccess = 0;
constexpr UINT32 kTbsTpmNotFound = 0x8028400F;

// Returns 1 or 2 for the TPM version, 0 for no TPM or another version, and nullopt when the system
// cannot tell.
std::optional<int> tpm_version() {
  // Searches System32 alone, so a tbs.dll beside the program is not picked up.
  HMODULE tbs = LoadLibraryExW(L"tbs.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (tbs == nullptr) return std::nullopt;
  using GetDeviceInfo = UINT32(WINAPI*)(UINT32, void*);
  auto get_info = reinterpret_cast<GetDeviceInfo>(
      reinterpret_cast<void*>(GetProcAddress(tbs, "Tbsi_GetDeviceInfo")));
  std::optional<int> version;
  if (get_info != nullptr) {
    // The leading 1 is the structure version asked for; the size passed is 16 bytes, four 32-bit
    // fields.
    TpmDeviceInfo info{1, 0, 0, 0};
    UINT32 result = get_info(sizeof info, &info);
    // TPM_VERSION_12 is 1, TPM_VERSION_20 is 2.
    if (result == kTbsSuccess) version = info.tpmVersion == 2 ? 2 : info.tpmVersion == 1 ? 1 : 0;
    if (result == kTbsTpmNotFound) version = 0;
  }
  // `get_info` points into the library, so it is released only after the call.
  FreeLibrary(tbs);
  return version;
}

}  // namespace

MachineReadings read_machine() {
  MachineReadings readings;
  readings.uefi = booted_from_uefi();
  readings.runs_64bit = detail::processor_runs_64bit();
  MEMORYSTATUSEX memory{};
  // The call fails unless the size is set first.
  memory.dwLength = sizeof memory;
  if (GlobalMemoryStatusEx(&memory)) readings.memory_bytes = memory.ullTotalPhys;
  readings.tpm_version = tpm_version();
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  // Widens the language identifier to a locale identifier for the name lookup: 0x0409 becomes
  // "en-US".
  LCID language = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
  if (LCIDToLocaleName(language, name, LOCALE_NAME_MAX_LENGTH, 0) > 0) {
    readings.ui_language = detail::narrow(name).value_or("");
  }
  return readings;
}

}  // namespace platform
