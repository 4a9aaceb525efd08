// Directories walked by handle on Windows: each name opened relative to its directory's handle
// (the system's own relative open), reparse points opened as themselves and refused.

#include <windows.h>
// windows.h must come first.
#include <winternl.h>

#include <utility>
#include <vector>

#include "common/path_text.hpp"
#include "platform/platform.hpp"
#include "platform/subject.hpp"
#include "platform/windows_detail.hpp"

namespace platform {
namespace {

using detail::narrow;
using detail::OwnedHandle;
using detail::system_error;

// The native calls report an NTSTATUS instead of setting GetLastError, so it is mapped to a Win32
// code before the system's message is looked up.
Error status_error(NTSTATUS status) { return system_error(RtlNtStatusToDosError(status)); }

// Opens or creates `name` relative to `dir` with the system's relative open.
Result<OwnedHandle> open_relative(HANDLE dir, const std::filesystem::path& name, ACCESS_MASK access,
                                  ULONG share, ULONG disposition, ULONG options) {
  const std::wstring& text = name.native();
  // A separator would let one name reach through several directories, past the link check made on
  // each. The length limit guards the 16-bit byte count below: 32767 characters make 65534 bytes,
  // which still fits a USHORT.
  if (text.empty() || text.size() > 32767 || text.find_first_of(L"\\/") != std::wstring::npos)
    return fail(system_error(ERROR_INVALID_NAME));
  UNICODE_STRING unicode;
  unicode.Buffer = const_cast<wchar_t*>(text.c_str());
  unicode.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  unicode.MaximumLength = unicode.Length;
  OBJECT_ATTRIBUTES attributes;
  // With `dir` as the root, the system resolves the name from the open handle, so renaming a
  // parent directory meanwhile does not lead the open elsewhere.
  InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE opened = nullptr;
  // Synchronous handles need SYNCHRONIZE access. FILE_OPEN_REPARSE_POINT opens a link itself,
  // which lets the check below see it instead of its target.
  NTSTATUS status = NtCreateFile(
      &opened, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
      disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (status < 0) return fail(status_error(status));
  // Owned before the checks, so a refusal below also closes it.
  OwnedHandle handle(opened);
  // What was opened must be no reparse point: a link, a junction, a mount point.
  FILE_ATTRIBUTE_TAG_INFO tag{};
  // Asked of the handle, not the name, so the answer concerns the very object that was opened.
  // This needs FILE_READ_ATTRIBUTES, which is why callers include it in their access or ask for
  // GENERIC_READ.
  if (!GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    return fail(system_error(GetLastError()));
  }
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail("a link, not followed");
  return handle;
}

// Sharing deletion lets delete_relative open a directory that a Directory object still holds.
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Listing serves list(), traversal serves opens relative to the handle, and reading attributes
// serves the checks after each open.
constexpr ACCESS_MASK kDirectoryAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

}  // namespace

// The starting path may itself be a link and is followed, unlike the names later opened beneath
// it. CreateFileW opens directories only with FILE_FLAG_BACKUP_SEMANTICS.
Result<Directory> Directory::open(const std::filesystem::path& path) {
  OwnedHandle handle(CreateFileW(long_path(path).c_str(), kDirectoryAccess, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return fail(detail::about("open", path, system_error(GetLastError())));
  BY_HANDLE_FILE_INFORMATION info{};
  // The open above succeeds on an ordinary file too, so the directory attribute has to be checked.
  if (!GetFileInformationByHandle(handle.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return fail(detail::about("open", path, system_error(ERROR_DIRECTORY)));
  }
  // Released, or the OwnedHandle would close it on return while the Directory still uses it.
  return Directory(reinterpret_cast<std::intptr_t>(handle.release()));
}

// The source is left with -1, the numeric form of INVALID_HANDLE_VALUE, which the destructor
// skips.
Directory::Directory(Directory&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  // Without this test, moving an object to itself would close the handle and then store the closed
  // value again.
  if (this != &other) {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

Directory::~Directory() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// The scan position belongs to the handle, so two listings at once on one Directory would disturb
// each other. An error midway discards the entries gathered so far.
Result<std::vector<DirectoryEntry>> Directory::list() const {
  HANDLE dir = reinterpret_cast<HANDLE>(handle_);
  std::vector<DirectoryEntry> entries;
  std::vector<char> buffer(64 * 1024);
  auto kind = FileIdBothDirectoryRestartInfo;  // from the start, however often it is listed
  for (;;) {
    if (!GetFileInformationByHandleEx(dir, kind, buffer.data(),
                                      static_cast<DWORD>(buffer.size()))) {
      DWORD code = GetLastError();
      if (code == ERROR_NO_MORE_FILES) break;
      return fail(system_error(code));
    }
    // Later calls continue the scan; keeping the restart class would return the first batch
    // forever.
    kind = FileIdBothDirectoryInfo;
    for (std::size_t at = 0;;) {
      const auto* found = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
      // The length is in bytes and no terminator is promised: 10 bytes make 5 characters.
      std::wstring_view name(found->FileName, found->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        DirectoryEntry entry;
        entry.name = std::wstring(name);
        // A name that is not valid UTF-16 gets an empty text, while entry.name keeps it exactly.
        entry.text = narrow(name).value_or("");
        DWORD attributes = found->FileAttributes;
        // The reparse test comes first because a junction carries the directory attribute as well,
        // and must not be taken for a directory to descend into.
        entry.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::Link
                     : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? EntryKind::Directory
                     : (attributes & FILE_ATTRIBUTE_DEVICE)      ? EntryKind::Other
                                                                 : EntryKind::File;
        entry.size = static_cast<std::uint64_t>(found->EndOfFile.QuadPart);
        entry.modified = detail::nanoseconds_since_1970(found->LastWriteTime.QuadPart);
        entries.push_back(std::move(entry));
      }
      if (found->NextEntryOffset == 0) break;
      // The offset counts from the start of the current record, not of the buffer; zero marks the
      // last record.
      at += found->NextEntryOffset;
    }
  }
  return entries;
}

Result<Directory> Directory::open_directory(const std::filesystem::path& name) const {
  auto handle = open_relative(reinterpret_cast<HANDLE>(handle_), name, kDirectoryAccess, kShareAll,
                              FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT);
  if (!handle) return pass_on(handle);
  return Directory(reinterpret_cast<std::intptr_t>(handle->release()));
}

// FILE_CREATE fails when the name exists, so a returned Directory is one this call made, already
// open without a second lookup by name.
Result<Directory> Directory::make_directory(const std::filesystem::path& name) const {
  auto handle = open_relative(reinterpret_cast<HANDLE>(handle_), name, kDirectoryAccess, kShareAll,
                              FILE_CREATE, FILE_DIRECTORY_FILE);
  if (!handle) return pass_on(handle);
  return Directory(reinterpret_cast<std::intptr_t>(handle->release()));
}

// Sharing only reads makes the open fail while another handle has write access, and keeps writers
// and deleters out until the File is closed.
Result<File> Directory::open_file(const std::filesystem::path& name) const {
  auto handle =
      open_relative(reinterpret_cast<HANDLE>(handle_), name, GENERIC_READ, FILE_SHARE_READ,
                    FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY);
  if (!handle) return pass_on(handle);
  if (GetFileType(handle->get()) != FILE_TYPE_DISK) return fail("not a regular file");
  return File(reinterpret_cast<std::intptr_t>(handle->release()));
}

// An existing file is never overwritten: FILE_CREATE fails instead. Since deletion is not shared,
// remove_file fails on this name while the new File is open.
Result<File> Directory::create_file(const std::filesystem::path& name) const {
  auto handle =
      open_relative(reinterpret_cast<HANDLE>(handle_), name, GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
  if (!handle) return pass_on(handle);
  return File(reinterpret_cast<std::intptr_t>(handle->release()));
}

namespace {

// Marks what `name` opened for deletion: it goes once its last handle closes.
Result<void> delete_relative(HANDLE dir, const std::filesystem::path& name, ULONG options) {
  auto handle =
      open_relative(dir, name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, options);
  if (!handle) return pass_on(handle);
  FILE_DISPOSITION_INFO disposition{TRUE};
  // The system refuses this for a directory that still has entries, so callers must empty it
  // first.
  if (!SetFileInformationByHandle(handle->get(), FileDispositionInfo, &disposition,
                                  sizeof disposition)) {
    return fail(system_error(GetLastError()));
  }
  return {};
}

}  // namespace

// A directory under this name makes the open fail, and so does a link, which open_relative
// refuses.
Result<void> Directory::remove_file(const std::filesystem::path& name) const {
  return delete_relative(reinterpret_cast<HANDLE>(handle_), name, FILE_NON_DIRECTORY_FILE);
}

Result<void> Directory::remove_directory(const std::filesystem::path& name) const {
  return delete_relative(reinterpret_cast<HANDLE>(handle_), name, FILE_DIRECTORY_FILE);
}

}  // namespace platform
