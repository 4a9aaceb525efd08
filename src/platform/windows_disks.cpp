// Whole disks on Windows: the disk interfaces with what the storage stack says of each, the
// disks beneath a volume, and raw writes to a physical drive with its volumes locked away.

#include <windows.h>
#include <setupapi.h>
#include <winioctl.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/path_text.hpp"
#include "common/text.hpp"
#include "platform/disks_detail.hpp"
#include "platform/platform.hpp"
#include "platform/subject.hpp"
#include "platform/windows_detail.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using detail::about;
using detail::narrow;
using detail::OwnedHandle;
using detail::subject;
using detail::system_error;
using detail::widen;

// describe() builds a disk's id from this prefix and its number, and drive_number() recognises a
// real disk by it. The two must agree, or RawDisk::open would treat a disk as an ordinary file.
constexpr std::wstring_view kDrivePrefix = L"\\\\.\\PhysicalDrive";
constexpr DWORD kMostInterfaces = 256;
constexpr DWORD kMostVolumes = 256;
// A volume another program holds is asked again a few times before the write gives up.
constexpr int kLockAttempts = 20;
// Twenty attempts with this pause come to about two seconds for each volume.
constexpr std::chrono::milliseconds kLockPause{100};
// Once the disk is let go, Windows mounts its new volume: waited for this long at most.
constexpr int kMountChecks = 30;
// Thirty checks with this pause come to about fifteen seconds.
constexpr std::chrono::milliseconds kMountPause{500};

// Reads a text field out of a storage descriptor, where offset zero means the device gave none. At
// most 256 characters are taken, anything outside printable ASCII becomes '?', and the padding
// spaces at both ends are cut, so "  Flash   " gives "Flash".
std::string ascii_at(const std::vector<char>& buffer, DWORD offset) {
  if (offset == 0 || offset >= buffer.size()) return "";
  std::string text;
  for (std::size_t i = offset; i < buffer.size() && buffer[i] != '\0' && text.size() < 256; ++i) {
    unsigned char c = static_cast<unsigned char>(buffer[i]);
    text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(text.begin());
  return text;
}

// Folds related buses together, such as SATA into Ata and SAS, RAID and iSCSI into Scsi. A type
// not named here becomes Other.
DiskBus bus_of(STORAGE_BUS_TYPE type) {
  switch (type) {
    case BusTypeUsb:
      return DiskBus::Usb;
    case BusTypeSd:
      return DiskBus::Sd;
    case BusTypeMmc:
      return DiskBus::Mmc;
    case BusTypeAta:
    case BusTypeSata:
      return DiskBus::Ata;
    case BusTypeScsi:
    case BusTypeSas:
    case BusTypeRAID:
    case BusTypeiScsi:
      return DiskBus::Scsi;
    case BusTypeNvme:
      return DiskBus::Nvme;
    case BusTypeVirtual:
    case BusTypeFileBackedVirtual:
      return DiskBus::Virtual;
    default:
      return DiskBus::Other;
  }
}

// What the storage stack says of the disk open at `handle`.
std::optional<DiskInfo> describe(HANDLE handle) {
  STORAGE_DEVICE_NUMBER number{};
  DWORD got = 0;
  // The number is what ties this handle to a physical drive, so without it, or for another kind of
  // device, there is no DiskInfo. The later queries are optional: when one fails, its fields keep
  // their defaults and the disk is still described.
  if (!DeviceIoControl(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number,
                       &got, nullptr) ||
      number.DeviceType != FILE_DEVICE_DISK)
    return std::nullopt;
  DiskInfo disk;
  // Disk 2 gets the name "2" and the id "\\.\PhysicalDrive2". disks_under() returns numbers in the
  // same form as the name, so the two can be compared directly.
  disk.name = std::to_string(number.DeviceNumber);
  disk.id = narrow(std::wstring(kDrivePrefix) + std::to_wstring(number.DeviceNumber)).value_or("");
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  std::vector<char> buffer(4096);
  if (DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer.data(),
                      static_cast<DWORD>(buffer.size()), &got, nullptr) &&
      got >= sizeof(STORAGE_DEVICE_DESCRIPTOR)) {
    // Cut to what the driver returned, because ascii_at() takes the buffer's size as its bound and
    // must not read past the answer.
    buffer.resize(got);
    const auto* descriptor = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buffer.data());
    disk.bus = bus_of(descriptor->BusType);
    disk.removable = descriptor->RemovableMedia != FALSE;
    disk.vendor = ascii_at(buffer, descriptor->VendorIdOffset);
    disk.model = ascii_at(buffer, descriptor->ProductIdOffset);
    disk.serial = ascii_at(buffer, descriptor->SerialNumberOffset);
  }
  DISK_GEOMETRY_EX geometry{};
  if (DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry,
                      sizeof geometry, &got, nullptr)) {
    disk.size = static_cast<std::uint64_t>(geometry.DiskSize.QuadPart);
    disk.sector_size = geometry.Geometry.BytesPerSector;
  }
  // Callers can then divide by the sector size without testing for zero.
  if (disk.sector_size == 0) disk.sector_size = 512;
  // Only a write-protect error counts as read-only; a query that fails for another reason leaves
  // the disk marked writable. GetLastError is read straight after the call, before anything can
  // change it.
  disk.read_only =
      !DeviceIoControl(handle, IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0, &got, nullptr) &&
      GetLastError() == ERROR_WRITE_PROTECT;
  return disk;
}

// The disk numbers a volume ("\\?\Volume{...}" without the last backslash) lies on.
std::vector<DWORD> disks_of_volume(HANDLE volume) {
  // The structure already contains one extent, so this has room for the 16 that the loop below
  // reads at most.
  std::vector<char> buffer(sizeof(VOLUME_DISK_EXTENTS) + 16 * sizeof(DISK_EXTENT));
  DWORD got = 0;
  if (!DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer.data(),
                       static_cast<DWORD>(buffer.size()), &got, nullptr))
    return {};
  const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer.data());
  std::vector<DWORD> disks;
  // There is one number for each extent, so a volume with two extents on the same disk yields that
  // disk twice.
  for (DWORD i = 0; i < extents->NumberOfDiskExtents && i < 16; ++i)
    disks.push_back(extents->Extents[i].DiskNumber);
  return disks;
}

// Volume names arrive with a final backslash, and with it CreateFileW would open the root
// directory instead of the volume. Access 0 is enough to ask for the extents; locking needs read
// and write. A failed open gives an empty handle.
OwnedHandle open_volume(std::wstring name, DWORD access) {
  if (!name.empty() && name.back() == L'\\') name.pop_back();
  return OwnedHandle(CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
}

// Each volume of the machine, by its "\\?\Volume{...}\" name.
std::vector<std::wstring> volume_names() {
  std::vector<std::wstring> names;
  wchar_t name[MAX_PATH + 1];
  HANDLE search = FindFirstVolumeW(name, MAX_PATH);
  if (search == INVALID_HANDLE_VALUE) return names;
  // FindFirstVolumeW has already delivered a name, so the body runs before the next one is asked
  // for.
  do {
    names.emplace_back(name);
  } while (names.size() < kMostVolumes && FindNextVolumeW(search, name, MAX_PATH));
  // A search handle has its own closing call, so OwnedHandle, which uses CloseHandle, cannot hold
  // it.
  FindVolumeClose(search);
  return names;
}

// The drive letters and folders a volume is reached at.
std::vector<std::wstring> mount_points(const std::wstring& volume) {
  std::vector<wchar_t> buffer(1024);
  DWORD needed = 0;
  if (!GetVolumePathNamesForVolumeNameW(volume.c_str(), buffer.data(),
                                        static_cast<DWORD>(buffer.size()), &needed))
    return {};
  std::vector<std::wstring> points;
  // The buffer holds strings one after another, each with its terminator, and an empty one ends
  // the list. For "D:\" the step is 4: three characters and the terminator. A volume mounted
  // nowhere gives an empty list.
  for (const wchar_t* at = buffer.data(); *at != L'\0'; at += wcslen(at) + 1)
    points.emplace_back(at);
  return points;
}

// Tells a real disk from a test file: "\\.\PhysicalDrive2" gives 2, while a file path or a bare
// prefix gives nullopt. The upper bound keeps the cast to DWORD from losing digits.
std::optional<DWORD> drive_number(const std::string& id) {
  std::wstring wide = widen(id);
  if (!wide.starts_with(kDrivePrefix) || wide.size() == kDrivePrefix.size()) return std::nullopt;
  auto number = parse_decimal(narrow(wide.substr(kDrivePrefix.size())).value_or(""));
  if (!number || *number > 100000) return std::nullopt;
  return static_cast<DWORD>(*number);
}

}  // namespace

namespace detail {

// A colon would not do on Windows, where it follows the drive letter within a path.
const char kPathListSeparator = ';';

Result<std::vector<DiskInfo>> real_disks() {
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_DISK, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE)
    return fail(system_error(GetLastError()).context("list the disks"));
  std::vector<DiskInfo> disks;
  for (DWORD index = 0; index < kMostInterfaces; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    // The enumeration fails once the index passes the last interface, which is the usual way out
    // of this loop.
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_DISK, index, &data)) break;
    DWORD needed = 0;
    // Called without a buffer, this fails by design and only reports the size needed, so its
    // result is not looked at.
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) || needed > 64 * 1024) continue;
    std::vector<char> buffer(needed);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // The API wants the size of the fixed structure here, not that of the buffer with the path
    // behind it.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr)) continue;
    // Opened with no read or write access, which is enough for the queries in describe() and
    // avoids needing the rights for raw disk access. A disk that cannot be opened is left out
    // instead of failing the whole list.
    OwnedHandle handle(CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
    if (!handle) continue;
    if (auto disk = describe(handle.get())) disks.push_back(std::move(*disk));
  }
  SetupDiDestroyDeviceInfoList(set);
  // Names are decimal numbers without leading zeros, so shorter first and then by text is numeric
  // order: "2" comes before "10", where comparing text alone would put "10" first.
  std::sort(disks.begin(), disks.end(), [](const DiskInfo& a, const DiskInfo& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  return disks;
}

// Presents an ordinary file as a removable USB disk. Its id is the path, which drive_number() does
// not recognise, so RawDisk::open takes the file branch and no volume is locked.
Result<DiskInfo> test_disk(const fs::path& path) {
  // The flag opens a link itself, so the attribute check below can refuse it.
  OwnedHandle file(CreateFileW(long_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return fail(about("open", path, system_error(GetLastError())));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info))
    return fail(about("look at", path, system_error(GetLastError())));
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
    return fail(subject("use", path) + ": not a regular file (a link is not followed)");
  DiskInfo disk;
  disk.id = disk.name = path_text(path);
  disk.model = "Test disk " + path_text(path.filename());
  disk.bus = DiskBus::Usb;
  disk.removable = true;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. A high part of 1
  // and a low part of 0 give 4 GiB.
  disk.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  char serial[64];
  // Built from the volume's serial number and the file's index, so it identifies the file itself
  // and not its path. The low part is padded to eight digits to keep the halves apart: high 1 and
  // low 2 print as 100000002.
  std::snprintf(serial, sizeof serial, "test-%lx-%lx%08lx", info.dwVolumeSerialNumber,
                info.nFileIndexHigh, info.nFileIndexLow);
  disk.serial = serial;
  return disk;
}

}  // namespace detail

// Gives the numbers of the disks that hold `path`. An empty list means they could not be
// determined, as for a network share, and not that the path is on no disk; a caller guarding
// against overwriting a disk must tell the two apart.
Result<std::vector<std::string>> disks_under(const fs::path& path) {
  wchar_t root[MAX_PATH + 1];
  if (!GetVolumePathNameW(long_path(path).c_str(), root, MAX_PATH))
    return fail(about("find the volume of", path, system_error(GetLastError())));
  wchar_t volume[MAX_PATH + 1];
  std::vector<std::string> found;
  if (!GetVolumeNameForVolumeMountPointW(root, volume, MAX_PATH)) return found;  // a share
  OwnedHandle handle = open_volume(volume, 0);
  if (!handle) return found;
  for (DWORD disk : disks_of_volume(handle.get())) found.push_back(std::to_string(disk));
  return found;
}

// For a real disk the order matters: its volumes are locked and dismounted first, since Windows
// refuses raw writes to sectors of a mounted volume. A test file skips that and is only opened. On
// a failure partway, the destructor of `raw` closes the volumes already held.
Result<RawDisk> RawDisk::open(const DiskInfo& disk) {
  RawDisk raw;
  raw.id_ = disk.id;
  auto number = drive_number(disk.id);
  raw.whole_disk_ = number.has_value();
  if (raw.whole_disk_) {
    // Every volume on it locked, dismounted and without its letters, until the disk is let go.
    for (const std::wstring& name : volume_names()) {
      OwnedHandle volume = open_volume(name, GENERIC_READ | GENERIC_WRITE);
      if (!volume) continue;
      auto disks = disks_of_volume(volume.get());
      if (std::find(disks.begin(), disks.end(), *number) == disks.end()) continue;
      std::string shown = narrow(name).value_or("a volume");
      DWORD got = 0;
      bool locked = false;
      // The lock is granted only while no other program has files open on the volume, and a
      // short-lived user such as an indexer may be gone by the next attempt.
      for (int attempt = 0; attempt < kLockAttempts && !locked; ++attempt) {
        locked =
            DeviceIoControl(volume.get(), FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr);
        if (!locked) std::this_thread::sleep_for(kLockPause);
      }
      if (!locked) {
        return fail(system_error(GetLastError())
                        .context("lock " + shown + " of " + disk.id +
                                 " (a program has files "
                                 "open on it)"));
      }
      // Dismounting after the lock makes the file system drop what it knows of the old contents,
      // and the lock keeps the volume from being mounted again during the writes.
      if (!DeviceIoControl(volume.get(), FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &got,
                           nullptr))
        return fail(system_error(GetLastError()).context("dismount " + shown + " of " + disk.id));
      for (const std::wstring& point : mount_points(name)) DeleteVolumeMountPointW(point.c_str());
      // The lock lasts only as long as this handle, so it is kept in held_ until close() or the
      // destructor.
      raw.held_.push_back(reinterpret_cast<std::intptr_t>(volume.release()));
    }
  }
  std::wstring path = raw.whole_disk_ ? widen(disk.id) : long_path(utf8_path(disk.id)).wstring();
  // A test file admits other readers but no other writer. A physical drive is opened with write
  // sharing as well, and there the volume locks do the guarding.
  DWORD share = raw.whole_disk_ ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
  // Without buffering, offsets, sizes and buffer addresses must be aligned to the sector size.
  // write_at() and read_at() pass theirs on unchecked, so this falls to their callers.
  DWORD flags = FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH |
                (raw.whole_disk_ ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  OwnedHandle handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                 OPEN_EXISTING, flags, nullptr));
  if (!handle) return fail(system_error(GetLastError()).context("open " + disk.id));
  if (raw.whole_disk_) {
    DISK_GEOMETRY_EX geometry{};
    DWORD got = 0;
    if (!DeviceIoControl(handle.get(), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry,
                         sizeof geometry, &got, nullptr))
      return fail(system_error(GetLastError()).context("measure " + disk.id));
    raw.size_ = static_cast<std::uint64_t>(geometry.DiskSize.QuadPart);
    raw.sector_size_ =
        geometry.Geometry.BytesPerSector == 0 ? 512 : geometry.Geometry.BytesPerSector;
  } else {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info))
      return fail(system_error(GetLastError()).context("measure " + disk.id));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
      return fail("open " + disk.id + ": a link, not followed");
    raw.size_ = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  }
  // Only whole sectors can be written. With 512-byte sectors, a file of 1,000,000 bytes counts as
  // 999,936, leaving out the last 64.
  raw.size_ -= raw.size_ % raw.sector_size_;
  raw.handle_ = reinterpret_cast<std::intptr_t>(handle.release());
  return raw;
}

namespace {

// The disk goes first, so its volumes stay locked until no raw handle is left. Both arguments end
// up empty, so a second call does nothing.
void close_all(std::intptr_t& disk, std::vector<std::intptr_t>& volumes) {
  if (disk != -1) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(disk, -1)));
  for (std::intptr_t volume : volumes) CloseHandle(reinterpret_cast<HANDLE>(volume));
  volumes.clear();
}

}  // namespace

// Without an earlier close() the handles are merely closed: nothing is flushed and no error is
// reported. After close() there is nothing left to do here.
RawDisk::~RawDisk() { close_all(handle_, held_); }

// Replaces the partition table with an MBR holding one active partition. A test file has no table
// that Windows manages, so for it this succeeds without doing anything.
Result<void> RawDisk::set_layout(const DiskLayout& layout) {
  if (!whole_disk_) return {};
  HANDLE disk = reinterpret_cast<HANDLE>(handle_);
  DWORD got = 0;
  CREATE_DISK create{};
  create.PartitionStyle = PARTITION_STYLE_MBR;
  create.Mbr.Signature = layout.signature;
  // Creating the disk anew discards the old table, of whatever style, before the layout call below
  // fills in the new one.
  if (!DeviceIoControl(disk, IOCTL_DISK_CREATE_DISK, &create, sizeof create, nullptr, 0, &got,
                       nullptr))
    return fail(system_error(GetLastError()).context("make a new partition table on " + id_));
  // An MBR table has four entries: the first is the volume, the others are unused.
  std::vector<char> buffer(sizeof(DRIVE_LAYOUT_INFORMATION_EX) +
                           3 * sizeof(PARTITION_INFORMATION_EX));
  auto* drive = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
  drive->PartitionStyle = PARTITION_STYLE_MBR;
  drive->PartitionCount = 4;
  drive->Mbr.Signature = layout.signature;
  for (DWORD i = 0; i < 4; ++i) {
    PARTITION_INFORMATION_EX& entry = drive->PartitionEntry[i];
    entry.PartitionStyle = PARTITION_STYLE_MBR;
    // Set for the unused entries too, so they are written out as empty; their other fields stay
    // zero from the vector.
    entry.RewritePartition = TRUE;
    if (i != 0) continue;
    // Multiplied in 64 bits, because 8,388,608 sectors of 512 bytes are already 4 GiB, one more
    // than 32 bits can hold. A first sector of 2048 gives byte offset 1,048,576.
    entry.StartingOffset.QuadPart =
        static_cast<LONGLONG>(std::uint64_t{layout.first_sector} * sector_size_);
    entry.PartitionLength.QuadPart =
        static_cast<LONGLONG>(std::uint64_t{layout.sectors} * sector_size_);
    entry.PartitionNumber = 1;
    entry.Mbr.PartitionType = layout.type;
    entry.Mbr.BootIndicator = TRUE;
    entry.Mbr.RecognizedPartition = TRUE;
    entry.Mbr.HiddenSectors = layout.first_sector;
  }
  if (!DeviceIoControl(disk, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, buffer.data(),
                       static_cast<DWORD>(buffer.size()), nullptr, 0, &got, nullptr))
    return fail(system_error(GetLastError()).context("set the partition of " + id_));
  // Windows keeps its own copy of the partition table and would go on using the old one without
  // this.
  if (!DeviceIoControl(disk, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &got, nullptr))
    return fail(system_error(GetLastError()).context("have Windows read the table of " + id_));
  return {};
}

// Writes all of `data` or returns an error, in which case an earlier part may already be on the
// disk.
Result<void> RawDisk::write_at(std::uint64_t offset, const char* data, std::size_t size) {
  HANDLE disk = reinterpret_cast<HANDLE>(handle_);
  while (size > 0) {
    // The handle is synchronous, so this only carries the position and the call still waits.
    // Offset 5 GiB, 0x140000000, splits into a high part of 1 and a low part of 0x40000000.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // Pieces of at most 64 MiB fit a DWORD and are a multiple of the usual sector sizes, so
    // cutting an aligned request keeps it aligned.
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 64u << 20));
    DWORD wrote = 0;
    // A write of zero bytes counts as a failure, since the loop would otherwise never advance.
    if (!WriteFile(disk, data, piece, &wrote, &at) || wrote == 0) {
      return fail(system_error(GetLastError())
                      .context("write " + id_ + " at byte " + std::to_string(offset)));
    }
    data += wrote;
    size -= wrote;
    offset += wrote;
  }
  return {};
}

// Works like write_at(): the caller gets the full `size` bytes or an error, and on an error `data`
// may be partly filled.
Result<void> RawDisk::read_at(std::uint64_t offset, char* data, std::size_t size) {
  HANDLE disk = reinterpret_cast<HANDLE>(handle_);
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 64u << 20));
    DWORD got = 0;
    if (!ReadFile(disk, data, piece, &got, &at))
      return fail(system_error(GetLastError())
                      .context("read " + id_ + " at byte " + std::to_string(offset)));
    if (got == 0)
      return fail("read " + id_ + " at byte " + std::to_string(offset) + ": it ends there");
    data += got;
    size -= got;
    offset += got;
  }
  return {};
}

Result<void> RawDisk::flush() {
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(handle_)))
    return fail(system_error(GetLastError()).context("flush " + id_));
  return {};
}

// Ends the work in order: flush, have Windows reread the table, close the disk, and only then let
// the volumes go, so nothing is mounted while the raw handle is open. Calling it again returns
// success at once.
Result<void> RawDisk::close() {
  if (handle_ == -1) return {};
  // Kept until the end, so that a failed flush is still reported but does not stop the handles
  // from being released.
  auto flushed = flush();
  HANDLE disk = reinterpret_cast<HANDLE>(std::exchange(handle_, -1));
  DWORD got = 0;
  if (whole_disk_)
    DeviceIoControl(disk, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &got, nullptr);
  CloseHandle(disk);
  for (std::intptr_t volume : held_) {
    DeviceIoControl(reinterpret_cast<HANDLE>(volume), FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0,
                    &got, nullptr);
    CloseHandle(reinterpret_cast<HANDLE>(volume));
  }
  held_.clear();
  return flushed;
}

// Returns false for a test file, where the tool is not run, and true once it has succeeded. Call
// it after RawDisk::close(), because a volume still locked cannot be mounted.
Result<bool> run_boot_sector_tool(const fs::path& tool, const DiskInfo& disk) {
  auto number = drive_number(disk.id);
  if (!number) return false;
  // The new volume, once Windows has mounted it; a letter of its own when it got none.
  std::optional<std::wstring> letter;
  for (int check = 0; check < kMountChecks && !letter; ++check) {
    for (const std::wstring& name : volume_names()) {
      OwnedHandle volume = open_volume(name, 0);
      if (!volume) continue;
      auto disks = disks_of_volume(volume.get());
      if (std::find(disks.begin(), disks.end(), *number) == disks.end()) continue;
      for (const std::wstring& point : mount_points(name)) {
        // Only a drive root such as "E:\" has three characters with a colon second; a folder mount
        // point is longer. The letter is kept as "E:", without the backslash.
        if (point.size() == 3 && point[1] == L':') letter = point.substr(0, 2);
      }
      if (!letter) {
        // Bit 0 stands for A, so E is bit 4. Letters are tried from Z down to D, which leaves A to
        // C alone, and a letter that cannot be assigned just moves the search to the next.
        DWORD used = GetLogicalDrives();
        for (wchar_t c = L'Z'; c >= L'D' && !letter; --c) {
          if (used & (1u << (c - L'A'))) continue;
          std::wstring point = std::wstring(1, c) + L":\\";
          if (SetVolumeMountPointW(point.c_str(), name.c_str())) letter = point.substr(0, 2);
        }
      }
      // Only the first volume found on the disk is considered. If it got no letter, the outer loop
      // pauses and looks again.
      break;
    }
    if (!letter) std::this_thread::sleep_for(kMountPause);
  }
  if (!letter) return fail("find the new volume of " + disk.id + ": Windows did not mount it");
  auto ran = run_inherited(tool, {"/nt60", narrow(*letter).value_or(""), "/mbr", "/force"});
  if (!ran) return pass_on(ran);
  // The tool's own output goes wherever run_inherited sends it; here only the exit code decides,
  // and anything but zero is an error.
  if (*ran != 0) return fail(path_text(tool.filename()) + " exited with " + std::to_string(*ran));
  return true;
}

}  // namespace platform
