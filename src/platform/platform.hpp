#pragma once

// The one seam between the programs and the operating system. posix.cpp and windows.cpp
// implement it; CMake picks one. All texts crossing it are UTF-8. A call given a path or a
// program names it in its error ("open /x: Permission denied", "run powershell: …"), so
// callers add only what they were doing.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace platform {

// The process arguments as UTF-8, program path first. Arguments that are not valid text are
// passed through as raw bytes; the parser rejects them.
std::vector<std::string> arguments(int argc, char** argv);

// For a program's whole life: a write to a pipe whose reader has gone fails like any other
// write, instead of ending the process (SIGPIPE) wherever it happens to be.
void keep_running_on_broken_pipes();

// An environment variable as UTF-8; nullopt when unset or not valid text. Empty counts as set.
std::optional<std::string> env(const char* name);

// The per-user application data folder (Local AppData on Windows, the XDG data home here),
// or nullopt when the system cannot tell.
std::optional<std::filesystem::path> user_data_home();

// Writes to the process's standard streams, whole, as UTF-8 (a Windows console gets it as
// Unicode). Errors are ignored: there is nowhere left to report them.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// True when standard error is a terminal (a console on Windows) that a person may be watching.
bool stderr_is_terminal();

// The width in columns of the terminal (or console window) standard error shows on; 0 when it
// is none or cannot tell.
std::size_t stderr_columns();

// Blocks until a line (or end of input) arrives on standard input.
void wait_for_line_on_stdin();

// Fills `bytes` from the system's cryptographic random source.
Result<void> fill_random(std::span<std::uint8_t> bytes);

// Broken-down local time of `when`, by the system's time-zone rules.
std::tm local_time(std::time_t when);

// Who may read (and run) a file we write.
enum class FileAccess { Default, OwnerOnly, Executable };

// Reads a whole file.
Result<std::string> read_file(const std::filesystem::path& path);

// Reads a whole file that outside input names: only a regular file (a FIFO, a device or a pipe
// fails at once, without waiting to open it) of at most `max_bytes`.
Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes);

// Replaces `path` with `bytes` so that no reader ever sees a half-written file: the bytes go
// to a temporary file in the same directory, which is flushed and then renamed over `path`.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               FileAccess access = FileAccess::Default);

// Like write_file_atomic, but only when nothing is at `path` yet: the file appears whole or
// not at all, and never replaces another. Returns false, writing nothing, when `path` exists.
Result<bool> write_file_exclusive(const std::filesystem::path& path, std::string_view bytes,
                                  FileAccess access = FileAccess::Default);

// Appends `bytes` to `path` (created when missing) in a single write, so that the lines of
// concurrent writers never mix.
Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes);

struct FileIdentity {
  std::uint64_t volume = 0, file = 0;  // the device and inode, or the volume serial and file index
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since 1970, UTC
  bool operator==(const FileIdentity&) const = default;
};

// A file open for streaming reads or writes; closed when destroyed. Opening names the path in
// its error; reads and writes of the open file carry the system's text alone.
class File {
 public:
  static Result<File> open_for_reading(const std::filesystem::path& path);
  // A regular file for reading, never through a link: a link, a FIFO or a device fails.
  static Result<File> open_regular(const std::filesystem::path& path);
  // A new file at exactly `path`, for writing: fails when anything is there already. For a
  // folder of the program's own making, where no rename is needed.
  static Result<File> create_new(const std::filesystem::path& path);
  // A new file for writing that takes the place of `path` when it is closed (or destroyed), as
  // far as it was written: until then it has a temporary name beside it. Whatever was at
  // `path` is replaced, never written through: a link planted there (symbolic, hard, or a
  // reparse point) is itself replaced, not followed.
  static Result<File> create(const std::filesystem::path& path);
  // A file of the program's own, for reading and writing at chosen offsets: opened as it is,
  // or created. Never through a link, and never a file with other names too (a hard link
  // planted to another file) or, on POSIX, another user's. On Windows nobody else may write,
  // rename or delete it while it is open.
  static Result<File> open_for_update(const std::filesystem::path& path);
  // A lock of the program's own at `path`, held while the returned File is open: nullopt when
  // another process holds it. The file is made when missing, never followed through a link, and
  // removed again when the lock is let go; on POSIX another user's file there is refused.
  // Nothing else may be done with it.
  static Result<std::optional<File>> try_lock(const std::filesystem::path& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  // Reads up to `size` bytes; 0 at the end of the file.
  Result<std::size_t> read(char* buffer, std::size_t size);
  // Reads up to `size` bytes at `offset`; 0 past the end. Do not mix with read().
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size);
  // Reads at `offset` until `size` bytes are in or the file ends; returns how many came.
  Result<std::size_t> read_full_at(std::uint64_t offset, char* buffer, std::size_t size);
  Result<std::uint64_t> size();
  // Which file this is (its volume and number there), its size and time of last change: what
  // tells a file changed or replaced since it was last looked at.
  Result<FileIdentity> identity();
  // The file descriptor or HANDLE, for the platform's own use.
  std::intptr_t native_handle() const { return handle_; }
  Result<void> write_all(std::string_view bytes);
  // Writes all of `bytes` at `offset`. Do not mix with write_all().
  Result<void> write_at(std::uint64_t offset, std::string_view bytes);
  // Makes the file `length` bytes long. What grows reads as zeros and takes no room on the disk
  // until it is written (a sparse file).
  Result<void> set_length(std::uint64_t length);
  // Returns once what was written is on the disk.
  Result<void> sync_data();
  // Sets the file's time of last change (nanoseconds since 1970, UTC).
  Result<void> set_modified(std::int64_t nanoseconds);
  // Closes now, reporting what the system says (a late write error, for one), and moves a
  // created file into its place.
  Result<void> close();
  // Renames this open file, opened at `from`, to `to`, replacing what is there, and makes sure
  // that `to` then names this very file (on Windows the open file itself is renamed). False,
  // with nothing left at `to`, when another file took the place of `from` while it was open.
  Result<bool> rename_to(const std::filesystem::path& from, const std::filesystem::path& to);

 private:
  friend class Directory;
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
  // For a created file: its temporary name, and the path it takes when closed.
  std::filesystem::path temporary_, destination_;
  // For a lock: its file, removed before the lock is let go.
  std::filesystem::path lock_;
};

// Takes away the temporary files that writes of this process (write_file_atomic,
// write_file_exclusive, File::create, copy_file) have not yet renamed into place, and makes any
// later such write fail: for a program that ends while a thread of it writes.
void remove_unfinished_temporaries();

// Removes the temporary files of `path` that earlier runs left beside it ("{name}.{16 hex}.tmp"),
// when nothing has written to them for `age`.
void remove_stale_temporaries(const std::filesystem::path& path, std::chrono::seconds age);

// Hears how far a copy is: the bytes copied so far, and the file's size.
using CopyProgress = std::function<void(std::uint64_t copied, std::uint64_t total)>;

// What a directory holds, as it is: links are reported as links, never followed.
enum class EntryKind { File, Directory, Link, Other };
struct DirectoryEntry {
  std::filesystem::path name;  // the entry's own name
  std::string text;            // that name as UTF-8; empty when it is not valid text
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;     // of a file
  std::int64_t modified = 0;  // nanoseconds since 1970, UTC
};
Result<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& dir);

// Makes a directory that was not there; fails when anything is (never a link's target).
Result<void> make_new_directory(const std::filesystem::path& path);

// A directory held open, for walking a tree that may change meanwhile: what lies beneath it is
// opened relative to it, one name at a time, never through a link, and no path grows longer
// than a name. Closed when destroyed. open() names its path in an error; the others, given a
// name, carry the system's text alone (the caller knows the whole path); a link
// met on the way fails with "a link, not followed".
class Directory {
 public:
  // The directory at `path`, links on the way followed (the caller chose the path).
  static Result<Directory> open(const std::filesystem::path& path);

  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  ~Directory();

  // What it holds, as list_directory() tells it.
  Result<std::vector<DirectoryEntry>> list() const;
  // The directory `name` in this one.
  Result<Directory> open_directory(const std::filesystem::path& name) const;
  // A directory `name` made in this one, where nothing was; opened.
  Result<Directory> make_directory(const std::filesystem::path& name) const;
  // The regular file `name` in this one, for reading (a FIFO or a device fails at once).
  Result<File> open_file(const std::filesystem::path& name) const;
  // A new file `name` in this one, for writing; fails when anything is there.
  Result<File> create_file(const std::filesystem::path& name) const;
  // Removes the file `name` of this one (a link there is removed itself).
  Result<void> remove_file(const std::filesystem::path& name) const;
  // Removes the empty directory `name` of this one (never a link's target).
  Result<void> remove_directory(const std::filesystem::path& name) const;

 private:
  explicit Directory(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// Removes the directory `name` of `parent` and all it holds, never through a link: a link in it
// is removed itself where the system allows, else the removal fails there, having followed
// nothing. Fails past `deepest` levels of folders.
Result<void> remove_tree(const Directory& parent, const std::filesystem::path& name,
                         unsigned deepest = 64);

// The key under which this system's file systems take two names for one: on Windows the name in
// capitals (they ignore case, in every script), elsewhere the name itself.
std::string file_name_key(std::string_view utf8_name);

// A path the system takes whatever its length (Windows: the "\\?\" form of an absolute path).
std::filesystem::path long_path(const std::filesystem::path& path);

// Writes under a folder made durable, as a backup before a disk is erased needs: each file
// through file_written(), then finish() once all are closed. Linux syncs the folder's file
// system once at the end; Windows flushes each file.
class DurableWrites {
 public:
  explicit DurableWrites(std::filesystem::path folder) : folder_(std::move(folder)) {}
  Result<void> file_written(File& file);
  Result<void> finish();

 private:
  std::filesystem::path folder_;
};

// The current user's own folders.
enum class KnownFolder { Desktop, Documents, Downloads, Favorites };
// Where one is (it may not exist); nullopt when the system cannot tell.
std::optional<std::filesystem::path> known_folder(KnownFolder folder);

// Where the common browsers keep this user's profiles (each a folder of their own beneath it),
// and how: Chromium's kind (Edge, Chrome) keeps the bookmarks in a file "Bookmarks", Firefox in
// "places.sqlite". The folders may not exist.
enum class BrowserKind { Chromium, Firefox };
struct BrowserProfiles {
  std::string browser;  // "edge", "chrome", "chromium", "firefox"
  std::filesystem::path folder;
  BrowserKind kind;
};
std::vector<BrowserProfiles> browser_profile_folders();
// Whether the browser runs on `profile` (a folder beneath `browser.folder`), by the lock it holds
// while it does: Chromium's is its user-data folder's, Firefox's the profile's own.
bool browser_running(const BrowserProfiles& browser, const std::filesystem::path& profile);

// A volume files can be written to.
struct Volume {
  std::filesystem::path root;       // where it is reached: "E:\" or a mount point
  std::string name;                 // as a person reads it: "E:" or "/mnt/usb"
  std::optional<std::string> disk;  // the disk it lies on ("0", "1", or "sdb"); none if unknown
  std::uint64_t free = 0;           // bytes this user may still write
};

// The volumes of this machine: Windows' fixed and removable drives, Linux's mounted block
// devices. A test describes its own in CORVANE_VOLUMES instead, as "PATH[=DISK]" entries
// separated by ";" (the disk, when given, stands for the one found), so that no test ever
// writes to a real volume of the machine.
Result<std::vector<Volume>> volumes();
// The volume that holds `path`, which exists: one described in CORVANE_VOLUMES holding it, else
// the real one.
Result<Volume> volume_of(const std::filesystem::path& path);
// The bytes this user may still write in the directory `dir` (on the file system mounted
// there, not only at its volume's root).
Result<std::uint64_t> free_space(const std::filesystem::path& dir);

// The volume the system runs from (Windows' own, Linux's root), and the disk the install
// erases: "0" on Windows; on Linux, standing in for it, the disk of the root file system.
Result<Volume> system_volume();
std::optional<std::string> erased_disk();

// --- whole disks, for writing a USB disk ---

enum class DiskBus { Unknown, Usb, Sd, Mmc, Ata, Scsi, Nvme, Virtual, Other };

// A disk as the system describes it.
struct DiskInfo {
  std::string id;    // what opens it: "/dev/sdb", "\\.\PhysicalDrive2", or a test's file
  std::string name;  // as Volume::disk names it ("sdb", "2", a test's "loop3"); a test file's path
  std::string vendor, model, serial;
  std::uint64_t size = 0;  // bytes; 0 without a medium
  std::uint32_t sector_size = 512;
  DiskBus bus = DiskBus::Unknown;
  bool removable = false;  // its medium can be taken out, or the system calls it removable
  bool read_only = false;
};

// "usb", "sd", "mmc", "ata", "scsi", "nvme", "virtual", "other", "unknown".
const char* bus_name(DiskBus bus);

// Its entries are separated by the path-list separator: ";" on Windows, ":" elsewhere.
inline constexpr const char* kTestUsbDisksVariable = "CORVANE_TEST_USB_DISKS";

// The whole disks of this machine: Linux's block devices under /sys/block (not loop, RAM,
// optical or mapped ones), Windows' disk interfaces. When CORVANE_TEST_USB_DISKS is set, exactly
// its entries instead (block devices or image files, each a removable USB disk whose id is its
// path, named as the system names it: a block device by the kernel's name, a file by its path):
// a test never reaches another disk.
Result<std::vector<DiskInfo>> list_disks();

// The disks beneath the file system that holds `path` (which exists): one for a partition,
// several for a volume spread over disks; names as DiskInfo::name.
Result<std::vector<std::string>> disks_under(const std::filesystem::path& path);

// Memory aligned for reads and writes that bypass the system's cache.
class AlignedBuffer {
 public:
  explicit AlignedBuffer(std::size_t size);
  AlignedBuffer(AlignedBuffer&& other) noexcept;
  AlignedBuffer& operator=(AlignedBuffer&& other) noexcept;
  ~AlignedBuffer();
  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  static constexpr std::size_t kAlignment = 4096;

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The one partition a disk is given before it is written: the layout's table in sectors.
struct DiskLayout {
  std::uint32_t first_sector = 0, sectors = 0;
  std::uint8_t type = 0;
  std::uint32_t signature = 0;
};

// A whole disk open to be erased and written, past the system's cache, and held so that nothing
// else uses it meanwhile: on Linux a block device is opened exclusively (refused while a
// partition of it is mounted); on Windows each of its volumes is locked and dismounted and
// loses its drive letter, and is let go again when the disk is closed. An image file (a test's)
// is written as it is. Offsets and lengths are whole sectors, buffers AlignedBuffer's.
// What the USB writer writes to and reads back from: a whole disk (RawDisk), or one a test
// keeps in memory and makes misbehave.
class BlockDevice {
 public:
  virtual ~BlockDevice() = default;
  virtual std::uint64_t size() const = 0;
  virtual std::uint32_t sector_size() const = 0;
  // Replaces the disk's partition table with one partition: on Windows through the system (so
  // that it forgets the old volumes); elsewhere nothing, the first sector written carries it.
  virtual Result<void> set_layout(const DiskLayout& layout) = 0;
  virtual Result<void> write_at(std::uint64_t offset, const char* data, std::size_t size) = 0;
  virtual Result<void> read_at(std::uint64_t offset, char* data, std::size_t size) = 0;
  // Returns once what was written is on the disk, and makes what is read next come from it.
  virtual Result<void> flush() = 0;
};

class RawDisk : public BlockDevice {
 public:
  static Result<RawDisk> open(const DiskInfo& disk);
  RawDisk(RawDisk&& other) noexcept;
  RawDisk& operator=(RawDisk&& other) = delete;
  ~RawDisk() override;

  std::uint64_t size() const override { return size_; }
  std::uint32_t sector_size() const override { return sector_size_; }
  Result<void> set_layout(const DiskLayout& layout) override;
  Result<void> write_at(std::uint64_t offset, const char* data, std::size_t size) override;
  Result<void> read_at(std::uint64_t offset, char* data, std::size_t size) override;
  Result<void> flush() override;
  // Flushes, tells the system to read the new table, and lets the disk go.
  Result<void> close();

 private:
  RawDisk() = default;
  std::intptr_t handle_ = -1;
  std::vector<std::intptr_t> held_;  // Windows: the locked volumes
  std::uint64_t size_ = 0;
  std::uint32_t sector_size_ = 512;
  bool whole_disk_ = false;  // not an image file
  bool cached_ = false;      // reads may come from the system's cache
  std::string id_;
};

// Runs the boot sector tool a PE bundle carries (Windows: "bootsect /nt60 X: /mbr") on the
// FAT32 volume of `disk` just written, which Windows mounts when the disk is let go: false,
// with nothing run, where there is no such volume to name (elsewhere, or for an image file).
Result<bool> run_boot_sector_tool(const std::filesystem::path& tool, const DiskInfo& disk);

// Copies a whole file over `to` with the system's own copy: in the kernel on Linux, the system
// copy call on Windows. `to` is replaced as File::create replaces it, never written through.
// `progress`, when given, hears of each piece.
Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                       const CopyProgress& progress = nullptr);

// Puts the file at `from` at `to` too: as a second name of the same file where both lie on one
// volume (no second copy of its bytes, at once), else as a copy (copy_file). `to` is replaced
// as File::create replaces it. Returns whether it was linked.
Result<bool> link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to,
                          const CopyProgress& progress = nullptr);

// Makes `path` a directory of its own, its parent existing: a missing directory is created; a
// symbolic link there is removed on POSIX and refused on Windows (a junction or link), never
// followed. Fails when a file is there.
Result<void> make_real_directory(const std::filesystem::path& path);

// Lets only the owner (and, on Windows, SYSTEM and Administrators) into a directory and what
// is created in it from now on. On Windows the running user also becomes its owner; elsewhere a
// directory that belongs to another user is refused.
Result<void> restrict_to_owner(const std::filesystem::path& directory);

struct ProcessOutput {
  int exit_code = 0;
  std::string out;
  std::string err;
  bool timed_out = false;   // ended because it ran past the time limit
  bool output_cut = false;  // ended because it printed more than the output limit
};

struct CaptureOptions {
  bool no_window = false;  // Windows: no console window for the child
  // A child still running then is ended, with everything it started, and counts as failed.
  std::optional<std::chrono::milliseconds> time_limit;
  // A child that prints more than this on either stream is ended the same way; what it printed
  // is kept up to the limit.
  std::optional<std::size_t> output_limit;
};

// Runs `program`, found on the executable search path only, with exactly `args`; no standard
// input, both output streams captured, the environment and working directory inherited.
// Waits for it to end. Fails only when it cannot be started.
Result<ProcessOutput> run_captured(const std::string& program, const std::vector<std::string>& args,
                                   const CaptureOptions& options = {});

// A pipe from a child to the caller besides its standard streams. The child finds its writing
// end in the variable `variable` (a file descriptor, on Windows a handle, in decimal); each line
// it writes goes to `on_line` without its line break, as it comes, on the thread that runs the
// child. A line longer than kLongestChildLine is cut there, the rest of it dropped.
struct ChildChannel {
  std::string variable;
  std::function<void(std::string_view line)> on_line;
};
inline constexpr std::size_t kLongestChildLine = 64 << 10;

// The writing end of a ChildChannel, as the child takes it from the variable's value: only a
// pipe, and kept from the children this process starts in turn.
class ParentChannel {
 public:
  // None when `value` names no pipe of this process.
  static std::optional<ParentChannel> open(std::string_view value);
  // Writes `line` and a line break in one piece; false once the reader has gone (and from then
  // on nothing is written).
  bool write_line(std::string_view line);

 private:
  explicit ParentChannel(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
  bool gone_ = false;
};

// Lets another thread end what run_inherited runs: the child and everything it started (its
// process group; on Windows its job object). Once stopped, it stays stopped: a later run fails
// at once.
class ChildStopper {
 public:
  // Ends the child running now, if any, and refuses any later one. From any thread.
  void stop();
  bool stopped() const;

 private:
  friend Result<std::uint32_t> run_inherited(
      const std::filesystem::path&, const std::vector<std::string>&,
      const std::vector<std::pair<std::string, std::string>>&, ChildStopper*, ChildChannel*);
  // Under the lock: the child being run (a process group, or a job), or none.
  bool begin(std::intptr_t child);
  void end();
  mutable std::mutex mutex_;
  std::optional<std::intptr_t> child_;
  bool stopped_ = false;
};

// Runs the program at `path` (no search) with exactly `args`, its standard streams,
// environment and working directory inherited (the environment with `extra` set on top), and
// waits for its exit code: on Windows the whole 32-bit status (0xC0000005 for a crash),
// elsewhere 0 to 255, or 128 plus a signal. With `stopper`, the child and what it starts can
// be ended from another thread (and end with this process on Windows); a stopped stopper fails
// the run before it starts. With `channel`, what the child writes to it is handed over while it
// runs (ChildChannel); the run ends when the child does, whoever else holds the pipe, and on
// Windows the child gets no console window (its caller shows what it reports).
Result<std::uint32_t> run_inherited(
    const std::filesystem::path& path, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& extra = {},
    ChildStopper* stopper = nullptr, ChildChannel* channel = nullptr);

// Opens `url`, an http or https address, in the user's web browser (Windows: the shell's
// handler for it; elsewhere xdg-open, found on PATH), without waiting for it.
Result<void> open_web_page(const std::string& url);

// Asks the user for a file in the system's own dialog, titled `title`, offering the files that
// match `patterns` ("*.iso") under `kind`; nullopt when they cancel. Blocks until answered: for
// a worker thread. Only Windows has one: elsewhere can_ask_for_files() is false.
bool can_ask_for_files();
std::optional<std::filesystem::path> ask_for_file(const std::string& title, const std::string& kind,
                                                  const std::vector<std::string>& patterns);

// The running program's own file; nullopt when the system cannot tell.
std::optional<std::filesystem::path> program_path();

// The compile target as the machine snapshot names it.
struct TargetNames {
  const char* os;
  const char* arch;
  const char* family;
};
TargetNames target_names();

// The agent's program file name on this system.
const char* agent_file_name();

// Font files that may hold Chinese, most wanted first: the Windows fonts on Windows; Debian's
// CJK fonts under each of XDG_DATA_DIRS (else /usr/local/share and /usr/share) elsewhere.
std::vector<std::filesystem::path> cjk_font_candidates();

// What the machine says of itself, each fact none when the system cannot tell.
struct MachineReadings {
  std::optional<bool> uefi;        // the firmware the system booted from: UEFI, else BIOS
  std::optional<bool> runs_64bit;  // the processor can run 64-bit code (whatever runs now)
  std::optional<std::uint64_t> memory_bytes;
  std::optional<int> tpm_version;            // 0: no TPM
  std::optional<bool> secure_boot_capable;   // the firmware offers Secure Boot (on or off)
  std::optional<std::uint64_t> disk0_bytes;  // the size of the disk the install erases
  std::string ui_language;                   // the user's, as "zh-CN"; empty when unknown
};
MachineReadings read_machine();

// Has every thread allocate from the one process heap. glibc otherwise gives threads heaps of
// their own that stay resident after they end: for the window, whose workers are few and short
// and whose memory is what it costs to keep open. Nothing to do on Windows. Call before any
// thread starts.
void share_one_heap();

// The processors this process may run on (its affinity, as a container or `taskset` sets it),
// at least 1.
unsigned usable_processors();

}  // namespace platform
