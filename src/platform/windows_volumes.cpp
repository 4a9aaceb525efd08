// Volumes and the user's folders on Windows: the fixed and removable drives, the disk under
// each, and the shell's known folders.

#include <windows.h>
// windows.h must come first.
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <winioctl.h>

#include <string>

#include "common/path_text.hpp"
#include "platform/platform.hpp"
#include "platform/subject.hpp"
#include "platform/windows_detail.hpp"
#include "platform/volumes_detail.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The disk a volume ("E:\") lies on, by the volume's extents; "0" when any extent is on disk 0,
// which the install erases. None when the system cannot tell.
std::optional<std::string> disk_of(const std::wstring& root) {
  // Only a drive root gets past this: "E:\" opens the device "\\.\E:", without the closing
  // backslash, which would name the root folder instead of the volume. A network root such as
  // "\\server\share\" has no colon in second place, so its disk stays unknown.
  if (root.size() < 2 || root[1] != L':') return std::nullopt;
  std::wstring device = L"\\\\.\\" + root.substr(0, 2);
  // Asking for no access rights is enough to query the device, and works without administrator
  // rights.
  detail::OwnedHandle volume(CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
  if (!volume) return std::nullopt;
  // The structure already holds one extent, so 31 more make room for 32. A volume with more makes
  // the query fail, and its disk counts as unknown.
  alignas(VOLUME_DISK_EXTENTS) char buffer[sizeof(VOLUME_DISK_EXTENTS) + 31 * sizeof(DISK_EXTENT)];
  DWORD got = 0;
  if (!DeviceIoControl(volume.get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer,
                       sizeof buffer, &got, nullptr)) {
    return std::nullopt;
  }
  auto* extents = reinterpret_cast<VOLUME_DISK_EXTENTS*>(buffer);
  if (extents->NumberOfDiskExtents == 0) return std::nullopt;
  // Extents on disks 2 and 3 give "2", the first one; on 2 and 0 they give "0", whatever their
  // order.
  DWORD disk = extents->Extents[0].DiskNumber;
  for (DWORD i = 0; i < extents->NumberOfDiskExtents && i < 32; ++i) {
    if (extents->Extents[i].DiskNumber == 0) disk = 0;
  }
  return std::to_string(disk);
}

// "E:\" of a path, as the system names the volume that holds it.
std::optional<std::wstring> volume_root(const fs::path& path) {
  wchar_t root[MAX_PATH + 1];
  if (!GetVolumePathNameW(path.c_str(), root, MAX_PATH + 1)) return std::nullopt;
  return std::wstring(root);
}

}  // namespace

namespace detail {

// Free space is required, the disk number is not: a volume whose disk cannot be told is still
// returned, with no disk.
Result<Volume> volume_at(const fs::path& root) {
  auto free = free_space(root);
  if (!free) return fail(std::move(free).error());
  auto system_root = volume_root(root);
  // "E:\" is shown as "E:"; the length check keeps the loop from cutting into the letter and
  // colon.
  std::string name = path_text(root);
  while (name.size() > 2 && (name.back() == '\\' || name.back() == '/')) name.pop_back();
  return Volume{root, name, system_root ? disk_of(*system_root) : std::nullopt, *free};
}

Result<std::vector<Volume>> real_volumes() {
  std::vector<Volume> found;
  // Bit 0 stands for A: and bit 25 for Z:. A failed call returns 0, which gives an empty list, not
  // an error.
  DWORD drives = GetLogicalDrives();
  for (int letter = 0; letter < 26; ++letter) {
    if ((drives & (1u << letter)) == 0) continue;
    std::wstring root = std::wstring(1, static_cast<wchar_t>(L'A' + letter)) + L":\\";
    UINT type = GetDriveTypeW(root.c_str());
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) continue;
    // A drive whose free space cannot be read, such as a card reader with no card in it, is left
    // out without failing the list.
    if (auto volume = volume_at(root)) found.push_back(std::move(*volume));
  }
  return found;
}

Result<Volume> real_volume_of(const fs::path& path) {
  auto root = volume_root(path);
  if (!root)
    return fail("cannot tell its volume (system error " + std::to_string(GetLastError()) + ")");
  return volume_at(*root);
}

}  // namespace detail

Result<Volume> system_volume() {
  wchar_t windows[MAX_PATH + 1];
  UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH + 1);
  // When the buffer is too small the call returns the size it needs and fills nothing, so a large
  // length is a failure too.
  if (length == 0 || length > MAX_PATH) return fail("cannot tell the system's folder");
  return detail::real_volume_of(windows);
}

// The same text form as disk_of returns, so a volume's disk can be compared with it directly.
std::optional<std::string> erased_disk() { return "0"; }

namespace {

std::optional<fs::path> shell_folder(const KNOWNFOLDERID& id) {
  PWSTR found = nullptr;
  std::optional<fs::path> path;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &found)) && found != nullptr)
    path = fs::path(found);
  CoTaskMemFree(found);
  return path;
}

}  // namespace

std::optional<fs::path> known_folder(KnownFolder folder) {
  return shell_folder(folder == KnownFolder::Desktop     ? FOLDERID_Desktop
                      : folder == KnownFolder::Documents ? FOLDERID_Documents
                      : folder == KnownFolder::Downloads ? FOLDERID_Downloads
                                                         : FOLDERID_Favorites);
}

std::vector<BrowserProfiles> browser_profile_folders() {
  std::vector<BrowserProfiles> found;
  if (auto local = shell_folder(FOLDERID_LocalAppData)) {
    found.push_back(
        {"edge", *local / L"Microsoft" / L"Edge" / L"User Data", BrowserKind::Chromium});
    found.push_back(
        {"chrome", *local / L"Google" / L"Chrome" / L"User Data", BrowserKind::Chromium});
  }
  if (auto roaming = shell_folder(FOLDERID_RoamingAppData))
    found.push_back(
        {"firefox", *roaming / L"Mozilla" / L"Firefox" / L"Profiles", BrowserKind::Firefox});
  return found;
}

// A running browser holds its lock file open, shared with no one; one that ended leaves it
// behind, openable.
bool browser_running(const BrowserProfiles& browser, const fs::path& profile) {
  fs::path lock = browser.kind == BrowserKind::Chromium ? browser.folder / L"lockfile"
                                                        : profile / L"parent.lock";
  HANDLE file = CreateFileW(long_path(lock).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(file);
  return false;
}

Result<std::uint64_t> free_space(const fs::path& dir) {
  std::wstring name = long_path(dir).wstring();
  // The call wants a network share's name to end in a backslash.
  if (!name.empty() && name.back() != L'\\') name += L'\\';
  ULARGE_INTEGER free{};
  // The first figure is what the calling user may still write, which under a disk quota is less
  // than the volume's total free space.
  if (!GetDiskFreeSpaceExW(name.c_str(), &free, nullptr, nullptr))
    return fail(detail::about("find the free space of", dir, detail::system_error(GetLastError())));
  return static_cast<std::uint64_t>(free.QuadPart);
}

}  // namespace platform
