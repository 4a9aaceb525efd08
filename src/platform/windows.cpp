/*
 * Carries out the platform's calls through the Win32 API: text conversion, console output, files,
 * directories, access rights and facts about the machine. Text is UTF-8 outside and UTF-16 at the
 * system's edge, with narrow and widen between them. Handles sit in an OwnedHandle or a File, and
 * a failed call's GetLastError code becomes an Error through system_error, often with the path
 * added by about. Files that replace others are written under a temporary name, registered with
 * temporaries::begin, and moved over the destination; temporaries::end follows the move or the
 * removal.
 */
#ifndef _WIN32
#error "windows.cpp is the Windows implementation of platform.hpp"
#endif

#include <windows.h>
// windows.h must come first.
#include <aclapi.h>
#include <bcrypt.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/path_text.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"
#include "platform/subject.hpp"
#include "platform/temporaries.hpp"
#include "platform/windows_detail.hpp"
#include "platform/write_steps.hpp"

namespace platform {

namespace detail {

// Strict: an unpaired surrogate gives nullopt, not a replacement character, so callers can tell a
// name that is no text from an empty one. Empty input returns early because the API treats a
// length of zero as an error, which would look like bad text.
std::optional<std::string> narrow(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  // The first call only measures, the second fills. The length is passed explicitly, so the size
  // counts no terminating null and the string comes out exact.
  int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                 static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                      text.data(), size, nullptr, nullptr);
  return text;
}

// Lenient, unlike narrow: with flags of 0, invalid UTF-8 becomes U+FFFD instead of failing. Text
// that went through here may therefore not narrow back to the same bytes.
std::wstring widen(std::string_view text) {
  if (text.empty()) return std::wstring();
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Pass the code in as soon as the call has failed: later system calls, the ones in here among
// them, may overwrite GetLastError.
Error system_error(DWORD code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, which is why LocalFree follows. IGNORE_INSERTS leaves
  // placeholders such as %1 as they are, since there are no arguments to fill them.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr)
    text = narrow(std::wstring_view(buffer, length)).value_or("");
  if (buffer != nullptr) LocalFree(buffer);
  // System messages end in a line break, which would split an error that has context around it:
  // "Access is denied.\r\n" becomes "Access is denied."
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  // A code without a message, or one whose message does not convert, still gives a text with its
  // number.
  if (text.empty()) text = "system error " + std::to_string(code);
  // A full disk says so to whoever shows it.
  bool full = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
  return Error(text, full ? ErrorKind::DiskFull : ErrorKind::Unspecified);
}

// Takes FILETIME ticks of 100 ns, counted from 1601, and moves the origin to 1970 before scaling.
// One second after 1970 began is 116444736010000000 ticks; less the offset that is 10000000, times
// 100 is 1000000000 ns. Times before 1970 come out negative.
std::int64_t nanoseconds_since_1970(std::int64_t ticks) {
  return (ticks - 116444736000000000) * 100;
}

}  // namespace detail

namespace {

using detail::about;
using detail::narrow;
using detail::OwnedHandle;
using detail::system_error;
using detail::widen;

// Output is best effort: a failure ends it without a report. A program started without standard
// streams has a null handle here, and its text is dropped.
void write_stream(DWORD which, std::string_view text) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode;
  // GetConsoleMode succeeds for consoles only, so this tells a console from a file or pipe, which
  // gets the UTF-8 bytes unchanged.
  if (GetConsoleMode(handle, &mode)) {
    // A console shows Unicode only when it is handed UTF-16.
    std::wstring wide = widen(text);
    DWORD written;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    // A pipe may take only a part, so the rest is offered again. Stopping at zero bytes keeps a
    // stream that takes nothing from looping forever.
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

// Writes at the file's current position until nothing is left. On failure the part already written
// stays in the file, and the caller decides what becomes of it.
Result<void> write_all_to(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile counts in 32 bits, so a larger size would be cut by the cast. At most 1 GiB goes
    // at a time: 2.5 GiB takes writes of 1, 1 and 0.5 GiB.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr))
      return fail(system_error(GetLastError()));
    bytes.remove_prefix(written);
  }
  return {};
}

// Lets others read, write, rename and delete the file while it is open here. Openings that must
// keep others out name a narrower share instead.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

// Windows has no such signal: a write to a closed pipe already fails.
void keep_running_on_broken_pipes() {}

// A key for comparing names as Windows does: "Readme.txt" and "README.TXT" give the same one. It
// is for comparing, not for showing or opening. If the mapping fails, the name itself is the key,
// and then case counts.
std::string file_name_key(std::string_view utf8_name) {
  std::wstring name = widen(utf8_name);
  if (name.empty()) return std::string(utf8_name);
  // The file systems' own folding is the invariant upper case, letter by letter.
  std::wstring upper(name.size(), L'\0');
  int made = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(),
                           static_cast<int>(name.size()), upper.data(),
                           static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (made <= 0) return std::string(utf8_name);
  upper.resize(static_cast<std::size_t>(made));
  return narrow(upper).value_or(std::string(utf8_name));
}

// The arguments are parsed again from the process's UTF-16 command line, because argv holds them
// in the system's code page, where characters may already be lost. argv serves only when that
// parsing fails.
std::vector<std::string> arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    // An argument that is not valid text stays invalid UTF-8, for the parser to reject.
    args.push_back(narrow(wide[i]).value_or("\xFF"));
  }
  LocalFree(wide);
  return args;
}

// A variable that is not set gives nullopt, and so does a value that is not valid UTF-16; one set
// to nothing gives an empty string.
std::optional<std::string> env(const char* name) {
  std::wstring wide_name = widen(name);
  // The measuring call counts the terminating null, the filling call does not: for "abc" they
  // return 4 and 3. Hence the resize to the second number, or the value would end in a null
  // character.
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(length);
  return narrow(value);
}

std::optional<std::filesystem::path> user_data_home() {
  PWSTR folder = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  std::optional<std::filesystem::path> path;
  if (SUCCEEDED(result) && folder != nullptr) {
    if (auto text = narrow(folder)) path = utf8_path(*text);
  }
  // The folder's memory is the caller's to free even when the call failed, so this stands outside
  // the check.
  CoTaskMemFree(folder);
  return path;
}

void write_stdout(std::string_view text) { write_stream(STD_OUTPUT_HANDLE, text); }
void write_stderr(std::string_view text) { write_stream(STD_ERROR_HANDLE, text); }

// False when the stream is redirected to a file or pipe, as GetConsoleMode then fails; the mode
// itself is not used.
bool stderr_is_terminal() {
  DWORD mode;
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// Zero means the width is unknown, as when stderr is no console.
std::size_t stderr_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  // Lines wrap at the buffer's width; the window may show less of it.
  int shown = info.srWindow.Right - info.srWindow.Left + 1;
  // The window's edges are inclusive, hence the 1 added above: Left 0 and Right 119 show 120
  // columns. With a buffer 300 wide the result is still 120, the part a user can see.
  int columns = std::min<int>(info.dwSize.X, shown > 0 ? shown : info.dwSize.X);
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

void wait_for_line_on_stdin() {
  std::string line;
  std::getline(std::cin, line);
}

Result<void> fill_random(std::span<std::uint8_t> bytes) {
  // A null algorithm handle is allowed only together with this flag, which picks the system's
  // preferred generator. The call returns an NTSTATUS, where 0 is success, and does not report
  // through GetLastError.
  NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) return fail("system random source failed");
  return {};
}

std::tm local_time(std::time_t when) {
  std::tm broken{};
  // Microsoft's localtime_s takes the result first and the time second, the reverse of the C
  // standard's function of the same name.
  localtime_s(&broken, &when);
  return broken;
}

namespace {

// Reads what `file` holds, up to `max_bytes`.
Result<std::string> read_whole(HANDLE file, std::size_t max_bytes) {
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    DWORD got = 0;
    // Asks for one byte more than there is room for, so that content past the limit is noticed and
    // not silently cut. With a limit of 10 and 10 bytes read, it asks for 1: getting 0 bytes is
    // the end and succeeds, getting 1 fails.
    DWORD want = static_cast<DWORD>(std::min(sizeof buffer, max_bytes - content.size() + 1));
    if (!ReadFile(file, buffer, want, &got, nullptr)) return fail(system_error(GetLastError()));
    if (got == 0) return content;
    if (got > max_bytes - content.size()) {
      return fail("larger than " + std::to_string(max_bytes) + " bytes");
    }
    content.append(buffer, got);
  }
}

}  // namespace

// Unlike read_small_file, this takes whatever the path opens, without a check of its kind.
Result<std::string> read_file(const std::filesystem::path& path) {
  OwnedHandle file(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(about("read", path, system_error(GetLastError())));
  // SIZE_MAX - 1 stands for no limit. SIZE_MAX itself would make the one extra byte in read_whole
  // wrap round to 0, and nothing would be read.
  return about("read", path, read_whole(file.get(), SIZE_MAX - 1));
}

namespace {

Result<std::string> read_small_file_as_is(const std::filesystem::path& path,
                                          std::size_t max_bytes) {
  OwnedHandle file(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(system_error(GetLastError()));
  // A pipe, a console or a device ("CON", "\\.\pipe\x") is no file to read whole.
  LARGE_INTEGER size;
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &size)) {
    return fail("not a regular file");
  }
  // Refuses a large file before reading any of it. The limit still goes to read_whole, because the
  // file is shared for writing and may grow after this check.
  if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
    return fail("larger than " + std::to_string(max_bytes) + " bytes");
  }
  return read_whole(file.get(), max_bytes);
}

}  // namespace

Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  return about("read", path, read_small_file_as_is(path, max_bytes));
}

namespace {

// A new file with a random name beside `path`, opened for writing; its name goes to `name`.
Result<HANDLE> create_beside(const std::filesystem::path& path, std::filesystem::path& name,
                             DWORD share) {
  auto chosen = temporaries::name_for(path);
  if (!chosen) return pass_on(chosen);
  name = std::move(*chosen);
  // CREATE_NEW fails if the name exists in any form, so neither a file nor a link already there is
  // opened.
  OwnedHandle file(CreateFileW(name.c_str(), GENERIC_WRITE, share, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(system_error(GetLastError()));
  // Registered only once the file exists. When the program is already ending, nobody else will
  // remove the file, so it is removed here, after closing the handle so that the name goes at
  // once.
  if (!temporaries::begin(name)) {
    file.reset();
    DeleteFileW(name.c_str());
    return fail("the program is ending");
  }
  // From here the caller owns both the handle and the registered name; it must close the one and
  // move or remove the other.
  return file.release();
}

}  // namespace

namespace detail {

// The data directory is per user, so the inherited access rules already keep the file private.
Result<std::intptr_t> create_temporary(const std::filesystem::path& path, FileAccess,
                                       std::filesystem::path& name) {
  // Shared for deletion: an ending program takes it away while another thread writes it.
  auto created = create_beside(path, name, FILE_SHARE_DELETE);
  if (!created) return pass_on(created);
  return reinterpret_cast<std::intptr_t>(*created);
}

// Takes over the handle and closes it whatever happens; the first error is the one reported. It
// leaves the name alone: move_temporary or remove_temporary must still follow.
Result<void> write_sync_close(std::intptr_t handle, std::string_view bytes) {
  OwnedHandle file(reinterpret_cast<HANDLE>(handle));
  auto written = write_all_to(file.get(), bytes);
  // The flush comes before the move that gives the file its real name, so that after a power
  // failure the name does not stand for content that never reached the disk.
  if (written && !FlushFileBuffers(file.get())) written = fail(system_error(GetLastError()));
  if (!file.close() && written) written = fail(system_error(GetLastError()));
  return written;
}

// The name is forgotten only after the deletion, so an ending program still knows of the file
// until then. A failed deletion is not reported.
void remove_temporary(const std::filesystem::path& name) {
  DeleteFileW(name.c_str());
  temporaries::end(name);
}

// Uses up the temporary either way: it is moved over `path`, or removed. The file must be closed
// first unless its handle shares deletion.
Result<void> move_temporary(const std::filesystem::path& name, const std::filesystem::path& path) {
  if (MoveFileExW(name.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    temporaries::end(name);
    return {};
  }
  // Saved first, because the calls inside remove_temporary may overwrite the last error.
  DWORD code = GetLastError();
  remove_temporary(name);
  return fail(system_error(code));
}

// Three outcomes: true when moved, false when `path` was already taken, an error for anything
// else. The system makes the check and the move in one step, so two programs cannot both get true
// for one path. The temporary is gone in each case.
Result<bool> move_temporary_if_free(const std::filesystem::path& name,
                                    const std::filesystem::path& path) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails where a file already is.
  if (MoveFileExW(name.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
    temporaries::end(name);
    return true;
  }
  DWORD code = GetLastError();
  remove_temporary(name);
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
  return fail(system_error(code));
}

// Makes a hard link, so both names lead to the same content. It fails when `name` exists, or on a
// file system without hard links, and gives no reason.
bool second_name(const std::filesystem::path& from, const std::filesystem::path& name) {
  return CreateHardLinkW(name.c_str(), from.c_str(), nullptr) != 0;
}

}  // namespace detail

Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  OwnedHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(about("open", path, system_error(GetLastError())));
  // One WriteFile on an append handle lands whole at the end, even with other writers.
  DWORD written = 0;
  // Deliberately no loop: a second write for the rest could land after another writer's bytes and
  // split the record.
  BOOL ok =
      WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  DWORD code = GetLastError();
  if (!ok) return fail(about("write", path, system_error(code)));
  // A short write sets no error code of its own. It is reported as a full disk, which system_error
  // turns into ErrorKind::DiskFull.
  if (written != bytes.size()) return fail(about("write", path, system_error(ERROR_DISK_FULL)));
  return {};
}

// Follows links and lets others go on writing the file; open_regular does neither.
Result<File> File::open_for_reading(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(about("open", path, system_error(GetLastError())));
  return File(reinterpret_cast<std::intptr_t>(file));
}

Result<File> File::open_regular(const std::filesystem::path& path) {
  // The reparse point itself, not its target: a link or junction is refused below.
  OwnedHandle file(CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return fail(about("open", path, system_error(GetLastError())));
  // The checks ask the open handle, not the path, so what was checked is what will be read even if
  // the name is given to something else meanwhile.
  BY_HANDLE_FILE_INFORMATION info{};
  bool regular =
      GetFileType(file.get()) == FILE_TYPE_DISK && GetFileInformationByHandle(file.get(), &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  if (!regular) return fail(about("open", path, Error("not a regular file")));
  return File(reinterpret_cast<std::intptr_t>(file.release()));
}

// Fails when the path exists. The file carries its final name from the start, with no temporary,
// so unfinished content is visible under it.
Result<File> File::create_new(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return fail(about("create", path, system_error(GetLastError())));
  return File(reinterpret_cast<std::intptr_t>(file));
}

namespace {

// 100-nanosecond ticks since 1601, UTC.
constexpr std::int64_t kTicksTo1970 = 116444736000000000;

}  // namespace

Result<void> File::set_modified(std::int64_t nanoseconds) {
  // The reverse of nanoseconds_since_1970. The division drops what is finer than a tick: 250 ns
  // after 1970 began becomes 2 ticks, that is 200 ns.
  std::int64_t ticks = nanoseconds / 100 + kTicksTo1970;
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  if (!SetFileTime(reinterpret_cast<HANDLE>(handle_), nullptr, nullptr, &time))
    return fail(system_error(GetLastError()));
  return {};
}

// Nothing appears at `path` until close() succeeds in moving the file there; an older file stays
// readable until then.
Result<File> File::create(const std::filesystem::path& path) {
  // Written under a new name and moved into place: the move replaces a link, never follows it
  // (deleting one is not as safe: Wine deletes the target of a symbolic link).
  std::filesystem::path temporary;
  auto handle = create_beside(path, temporary, FILE_SHARE_READ | FILE_SHARE_DELETE);
  if (!handle) return with_context(std::move(handle), detail::subject("create", path));
  File file(reinterpret_cast<std::intptr_t>(*handle));
  // A temporary_ that is not empty is what tells close() to move the file to destination_.
  file.temporary_ = std::move(temporary);
  file.destination_ = path;
  return file;
}

namespace {

// A file of the program's own at `path`, opened as it is or created, with `access` and
// sharing only `share`: never a reparse point, a directory or a file with other names. When the
// system refuses to open it, `code` gets its error code.
Result<HANDLE> open_own(const std::filesystem::path& path, DWORD access, DWORD share, DWORD flags,
                        DWORD& code) {
  // The reparse point itself, not its target: a link or junction is refused below.
  OwnedHandle file(CreateFileW(long_path(path).c_str(), access, share, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | flags,
                               nullptr));
  // The code tells a refusal by the system from a refusal by the checks below, which leave it at
  // ERROR_SUCCESS. try_lock depends on that: only a sharing violation means that someone else
  // holds the lock.
  code = file ? ERROR_SUCCESS : GetLastError();
  if (!file) return fail(system_error(code));
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return fail("not a regular file");
  }
  // With a second hard link, a write here would also change the file under its other name.
  if (info.nNumberOfLinks != 1) return fail("a file with other names");
  return file.release();
}

// Volume serial number and file index together identify a file. An index can be used again after a
// deletion, so both handles must be open during the comparison. If either cannot be queried, the
// answer is false.
bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION one{}, other{};
  return GetFileInformationByHandle(a, &one) && GetFileInformationByHandle(b, &other) &&
         one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

}  // namespace

Result<File> File::open_for_update(const std::filesystem::path& path) {
  // Readers are welcome; nobody else may write it, or rename or delete it under us. DELETE is
  // what renaming the open file takes.
  DWORD code;
  // A missing file is created empty; an existing one keeps its content.
  auto file = open_own(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, 0, code);
  if (!file) return with_context(std::move(file), detail::subject("open", path));
  return File(reinterpret_cast<std::intptr_t>(*file));
}

// Gives the lock as an open File, an empty optional when another opening holds it, or an error.
// The system closes a process's handles when it ends, so a crashed holder does not leave the lock
// behind.
Result<std::optional<File>> File::try_lock(const std::filesystem::path& path) {
  // Shared with no one: while it is open, every other opening fails; closing removes it.
  DWORD code;
  auto file = open_own(path, GENERIC_READ | DELETE, 0, FILE_FLAG_DELETE_ON_CLOSE, code);
  if (file) return std::optional<File>(File(reinterpret_cast<std::intptr_t>(*file)));
  if (code == ERROR_SHARING_VIOLATION) return std::optional<File>();
  return with_context(std::move(file), detail::subject("open", path));
}

// Moves the file behind the handle, which needs DELETE access, as open_for_update asks for. `from`
// serves only the error text and does not choose what is moved. An existing file at `to` is
// replaced.
Result<bool> File::rename_to(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::wstring target = long_path(to).wstring();
  // The structure ends in an array of one character and the name runs on past it, so the buffer
  // has room for the whole name and its null.
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  // Counted in bytes, without the null: \\?\C:\a has 8 characters, so the length is 16.
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), rename->FileName);
  rename->FileName[target.size()] = L'\0';
  HANDLE mine = reinterpret_cast<HANDLE>(handle_);
  if (!SetFileInformationByHandle(mine, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
    return fail(system_error(GetLastError())
                    .context(detail::subject("rename", from) + " to " + path_text(to)));
  // What the name now holds must be this file (a file system that renames by name, as Wine's
  // does, may have moved another one put in its place).
  OwnedHandle there(CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  bool same = there && same_file(mine, there.get());
  // Closed before a deletion, since an open handle would keep the deleted name in place.
  there.reset();
  if (!same) {
    DeleteFileW(target.c_str());
    // False means that `to` could not be confirmed as this file, which includes a name that could
    // not be opened. What stood there has been told to go, so the caller must not count on either
    // file being at `to`.
    return false;
  }
  return true;
}

// May return less than asked, and at most 1 GiB at once; 0 means the end of the file, so callers
// loop until then.
Result<std::size_t> File::read(char* buffer, std::size_t size) {
  DWORD got = 0;
  DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, chunk, &got, nullptr)) {
    return fail(system_error(GetLastError()));
  }
  return static_cast<std::size_t>(got);
}

Result<std::size_t> File::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
  // The offset travels in two halves of 32 bits: 5 GiB is 0x140000000, so OffsetHigh is 1 and
  // Offset is 0x40000000. On a handle opened for ordinary waiting calls this also moves the
  // position that read() goes on from.
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, chunk, &got, &where)) {
    DWORD code = GetLastError();
    // With an explicit offset, reading at or past the end is an error to the system; here it is 0
    // bytes, the same as read() gives.
    if (code == ERROR_HANDLE_EOF) return std::size_t{0};
    return fail(system_error(code));
  }
  return static_cast<std::size_t>(got);
}

Result<std::uint64_t> File::size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size))
    return fail(system_error(GetLastError()));
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<FileIdentity> File::identity() {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), &info))
    return fail(system_error(GetLastError()));
  // Joins the two halves: high 1 and low 2 give 0x100000002.
  auto wide = [](DWORD high, DWORD low) { return std::uint64_t{high} << 32 | low; };
  // The first two values say which file it is, size and last write time which state it is in.
  // Comparing two identities thus notices both another file under the same name and a change that
  // moved size or time.
  return FileIdentity{
      info.dwVolumeSerialNumber, wide(info.nFileIndexHigh, info.nFileIndexLow),
      wide(info.nFileSizeHigh, info.nFileSizeLow),
      detail::nanoseconds_since_1970(static_cast<std::int64_t>(
          wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)))};
}

Result<void> File::write_all(std::string_view bytes) {
  return write_all_to(reinterpret_cast<HANDLE>(handle_), bytes);
}

// The offset moves on with each part, so a write that took only some of the bytes goes on where it
// stopped. On failure the earlier parts remain written.
Result<void> File::write_at(std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), chunk, &written, &where))
      return fail(system_error(GetLastError()));
    bytes.remove_prefix(written);
    offset += written;
  }
  return {};
}

Result<void> File::set_length(std::uint64_t length) {
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  // Sparse, or NTFS fills the gap before a far write with zeros, there and then.
  DWORD returned = 0;
  // The result is ignored on purpose: a file system without sparse files can still set the length,
  // only more slowly or with more space used.
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  // Sets the end directly, without moving the file position as SetEndOfFile would require. A
  // shorter length cuts content off; a longer one adds bytes that read as zero.
  if (!SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end))
    return fail(system_error(GetLastError()));
  return {};
}

Result<void> File::sync_data() {
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(handle_)))
    return fail(system_error(GetLastError()));
  return {};
}

// Can be called again without harm, since both the handle and the temporary name are taken out
// before use. It does not flush: call sync_data first when the content must be on disk before it
// gets its name.
Result<void> File::close() {
  Result<void> done;
  if (handle_ != -1) {
    HANDLE file = reinterpret_cast<HANDLE>(std::exchange(handle_, -1));
    if (!CloseHandle(file)) done = fail(system_error(GetLastError()));
  }
  if (!temporary_.empty()) {
    // The handle is closed before the move. A failure of the move is reported only when closing
    // brought no error, so the first one is kept.
    auto moved = detail::move_temporary(std::exchange(temporary_, {}), destination_);
    if (done && !moved) done = pass_on(moved);
  }
  return done;
}

// Called by CopyFileExW during copy_file, on its thread; `data` is the caller's CopyProgress. It
// always answers to continue, so progress can watch a copy but not cancel it.
DWORD CALLBACK report_copy_progress(LARGE_INTEGER total, LARGE_INTEGER transferred, LARGE_INTEGER,
                                    LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE, LPVOID data) {
  (*static_cast<const CopyProgress*>(data))(static_cast<std::uint64_t>(transferred.QuadPart),
                                            static_cast<std::uint64_t>(total.QuadPart));
  return PROGRESS_CONTINUE;
}

Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                       const CopyProgress& progress) {
  // Copied to a new name, then moved over `to`: a link planted there is never written through.
  auto failed = [&](Error error) {
    return fail(std::move(error).context(detail::copy_subject(from, to)));
  };
  auto temporary = temporaries::name_for(to);
  if (!temporary) return failed(std::move(temporary).error());
  // Registered before the file exists, unlike in create_beside, because CopyFileExW creates and
  // fills it in one call. An ending program can then find the half-made copy.
  if (!temporaries::begin(*temporary)) return failed(Error("the program is ending"));
  // The callback is passed only when there is a progress function to call. The const_cast only
  // satisfies the void* parameter; the callback turns it back to const.
  if (!CopyFileExW(from.c_str(), temporary->c_str(), progress ? report_copy_progress : nullptr,
                   const_cast<CopyProgress*>(&progress), nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
    DWORD code = GetLastError();
    detail::remove_temporary(*temporary);
    return failed(system_error(code));
  }
  if (auto moved = detail::move_temporary(*temporary, to); !moved) {
    return failed(std::move(moved).error());
  }
  return {};
}

std::filesystem::path long_path(const std::filesystem::path& path) {
  std::wstring text = path.wstring();
  if (text.starts_with(L"\\\\?\\") || !path.is_absolute()) return path;
  // Must come before the next test: behind the prefix a forward slash is no separator, and
  // //server/share is recognized as a network path only once turned. It ends as
  // \\?\UNC\server\share.
  for (wchar_t& c : text) c = c == L'/' ? L'\\' : c;
  if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + text.substr(2);  // \\server\share
  return L"\\\\?\\" + text;
}

// Lists one level, in the order the file system gives. An error midway discards the entries found
// so far, so a result is never a partial list.
Result<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& dir) {
  std::wstring pattern = (long_path(dir) / L"*").wstring();
  WIN32_FIND_DATAW found{};
  // FindExInfoBasic leaves out the short 8.3 names, which are not used. The call already delivers
  // the first entry, hence the do-while loop below.
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return fail(about("list", dir, system_error(GetLastError())));
  std::vector<DirectoryEntry> entries;
  do {
    std::wstring_view name = found.cFileName;
    // In a do-while loop, continue goes to the condition, so the next entry is still fetched.
    if (name == L"." || name == L"..") continue;
    DirectoryEntry entry;
    entry.name = std::wstring(name);
    entry.text = narrow(name).value_or("");  // a name with an unpaired surrogate is no text
    DWORD attributes = found.dwFileAttributes;
    // The order matters: a junction or a directory link carries the directory attribute too, and
    // must count as a link so that nobody descends through it.
    entry.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::Link
                 : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? EntryKind::Directory
                 : (attributes & FILE_ATTRIBUTE_DEVICE)      ? EntryKind::Other
                                                             : EntryKind::File;
    entry.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    std::int64_t ticks = (static_cast<std::int64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                         found.ftLastWriteTime.dwLowDateTime;
    entry.modified = (ticks - kTicksTo1970) * 100;
    entries.push_back(std::move(entry));
  } while (FindNextFileW(search, &found));
  // Read before FindClose, which may overwrite it. ERROR_NO_MORE_FILES is the normal end of the
  // loop.
  DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) return fail(about("list", dir, system_error(code)));
  return entries;
}

// An existing directory is an error here, while make_real_directory accepts one. Missing parents
// are not created.
Result<void> make_new_directory(const std::filesystem::path& path) {
  if (!CreateDirectoryW(long_path(path).c_str(), nullptr))
    return fail(about("create", path, system_error(GetLastError())));
  return {};
}

Result<void> DurableWrites::file_written(File& file) {
  // A user without the rights to flush a whole volume can flush each file.
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(file.native_handle())))
    return fail(system_error(GetLastError()));
  return {};
}

// Each file was already flushed in file_written, so nothing is left to do at the end.
Result<void> DurableWrites::finish() { return {}; }

namespace {

Result<void> make_real_directory_as_is(const std::filesystem::path& path) {
  // Describes a link itself, not its target, so a junction is seen as one.
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // Refused, not removed: Windows removes or moves a junction itself, but Wine does it to
      // the target, and nothing here may ever touch what a planted link points at.
      return fail("a junction or link is there, which is not followed; remove it");
    } else if (directory) {
      return {};
    } else {
      return fail(system_error(ERROR_DIRECTORY));
    }
  } else if (DWORD code = GetLastError();
             code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
    // A missing name or parent goes on to CreateDirectoryW, which reports a missing parent itself.
    // Any other code means that what stands there could not be looked at, so nothing is created.
    return fail(system_error(code));
  }
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return fail(system_error(GetLastError()));
  return {};
}

}  // namespace

Result<void> make_real_directory(const std::filesystem::path& path) {
  return about("create", path, make_real_directory_as_is(path));
}

namespace {

// Switches on a privilege the process token holds; nothing happens when it holds none.
void enable_privilege(const wchar_t* name) {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &opened)) {
    return;
  }
  OwnedHandle token(opened);
  // Errors are not reported: whether the privilege helped shows when the caller tries its
  // operation again.
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid))
    AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
}

}  // namespace

namespace {

Result<void> restrict_to_owner_as_is(const std::filesystem::path& directory) {
  // The owner is the user running the agent; SYSTEM and Administrators keep access so that
  // WinPE and the machine's administrators can still use the kit.
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened))
    return fail(system_error(GetLastError()));
  OwnedHandle token(opened);
  DWORD size = 0;
  // Meant to fail: with no buffer it only reports the size needed, as the user's SID varies in
  // length.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string user_buffer(size, '\0');
  BOOL got = GetTokenInformation(token.get(), TokenUser, user_buffer.data(), size, &size);
  if (!got) return fail(system_error(GetLastError()));
  // Points into user_buffer, which must therefore live until the last use of `user` in apply.
  PSID user = reinterpret_cast<TOKEN_USER*>(user_buffer.data())->User.Sid;

  BYTE system_sid[SECURITY_MAX_SID_SIZE], admins_sid[SECURITY_MAX_SID_SIZE];
  DWORD system_size = sizeof system_sid, admins_size = sizeof admins_sid;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system_sid, &system_size) ||
      !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_sid, &admins_size)) {
    return fail(system_error(GetLastError()));
  }
  EXPLICIT_ACCESSW access[3] = {};
  PSID sids[3] = {user, system_sid, admins_sid};
  for (int i = 0; i < 3; ++i) {
    access[i].grfAccessPermissions = GENERIC_ALL;
    access[i].grfAccessMode = SET_ACCESS;
    // Files and subdirectories created inside inherit the same access.
    access[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
  }
  PACL acl = nullptr;
  // With no earlier list to merge into, the new one holds just these three entries.
  DWORD status = SetEntriesInAclW(3, access, nullptr, &acl);
  if (status != ERROR_SUCCESS) return fail(system_error(status));
  // A directory someone else made beforehand must not stay theirs: taking it over needs the
  // privileges an elevated agent holds but has not switched on.
  std::wstring path = directory.wstring();
  // Sets owner and access list together. PROTECTED_DACL cuts off inheritance from the parent
  // directory, whose rules could otherwise let other users in.
  auto apply = [&] {
    return SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                 OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                     PROTECTED_DACL_SECURITY_INFORMATION,
                                 user, nullptr, acl, nullptr);
  };
  status = apply();
  // The privileges are switched on only when the plain attempt is refused, and the attempt is then
  // made once more. They stay on for the process afterwards.
  if (status == ERROR_ACCESS_DENIED || status == ERROR_INVALID_OWNER) {
    enable_privilege(L"SeTakeOwnershipPrivilege");
    enable_privilege(L"SeRestorePrivilege");
    status = apply();
  }
  // Freed only here because both attempts use the list.
  LocalFree(acl);
  if (status != ERROR_SUCCESS) return fail(system_error(status));
  return {};
}

}  // namespace

Result<void> restrict_to_owner(const std::filesystem::path& directory) {
  return about("restrict", directory, restrict_to_owner_as_is(directory));
}

std::optional<std::filesystem::path> program_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // A path that does not fit is cut, and the length returned then equals the buffer's size. Only
    // a smaller length proves that it is whole; otherwise the buffer doubles, from 260 to 520 to
    // 1040 characters.
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

TargetNames target_names() { return {"windows", "x86_64", "windows"}; }

const char* agent_file_name() { return "corvane.exe"; }

void share_one_heap() {}

// Counts the processors this process may run on, one bit each: a mask of 0x0F gives 4, even on a
// machine with 16. The mask is 0 when the process spans several processor groups; then all active
// processors count, and the result is at least 1.
unsigned usable_processors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  return std::max<DWORD>(1, GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
}

// Places to look, not fonts known to be there: nothing here checks that the files exist.
std::vector<std::filesystem::path> cjk_font_candidates() {
  return {L"C:\\Windows\\Fonts\\msyh.ttc", L"C:\\Windows\\Fonts\\msyhbd.ttc",
          L"C:\\Windows\\Fonts\\simhei.ttf", L"C:\\Windows\\Fonts\\simsun.ttc"};
}

}  // namespace platform
