#include <windows.h>
#include <winioctl.h>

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

// Windows keeps the Secure Boot state under this key on firmware that offers it, on or off.
std::optional<bool> secure_boot_capable(std::optional<bool> uefi) {
  if (uefi && !*uefi) return false;
  DWORD enabled = 0, size = sizeof enabled;
  LSTATUS status =
      RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State",
                   L"UEFISecureBootEnabled", RRF_RT_REG_DWORD, nullptr, &enabled, &size);
  if (status == ERROR_SUCCESS) return true;
  if (status == ERROR_FILE_NOT_FOUND && uefi) return false;
  return std::nullopt;
}

// Disk 0's size, which its geometry tells to a handle that may neither read nor write.
std::optional<std::uint64_t> disk0_bytes() {
  detail::OwnedHandle disk(CreateFileW(L"\\\\.\\PhysicalDrive0", 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       0, nullptr));
  if (!disk) return std::nullopt;
  DISK_GEOMETRY_EX geometry{};
  DWORD returned = 0;
  if (!DeviceIoControl(disk.get(), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry,
                       sizeof geometry, &returned, nullptr) ||
      geometry.DiskSize.QuadPart <= 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(geometry.DiskSize.QuadPart);
}

}  // namespace

MachineReadings read_machine() {
  MachineReadings readings;
  readings.uefi = booted_from_uefi();
  readings.runs_64bit = detail::processor_runs_64bit();
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  if (GlobalMemoryStatusEx(&memory)) readings.memory_bytes = memory.ullTotalPhys;
  readings.tpm_version = tpm_version();
  readings.secure_boot_capable = secure_boot_capable(readings.uefi);
  readings.disk0_bytes = disk0_bytes();
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  LCID language = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
  if (LCIDToLocaleName(language, name, LOCALE_NAME_MAX_LENGTH, 0) > 0) {
    readings.ui_language = detail::narrow(name).value_or("");
  }
  return readings;
}

}  // namespace platform
