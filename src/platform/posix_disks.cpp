// Whole disks on Linux: what /sys/block says of each, the disks beneath a file system, and raw
// writes to a block device.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "common/path_text.hpp"
#include "common/text.hpp"
#include "platform/disks_detail.hpp"
#include "platform/platform.hpp"
#include "platform/posix_detail.hpp"
#include "platform/subject.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using detail::about;
using detail::subject;

// A machine shows a few dozen block devices; /sys is the kernel's, but bounded all the same.
constexpr std::size_t kMostBlockDevices = 4096;
constexpr std::size_t kDeepestStack = 8;  // device mapper over RAID over partitions ...

// The first line of a small /sys file, trimmed; empty when it is not there.
std::string sys_text(const fs::path& path) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) return "";
  if (line.size() > 256) line.resize(256);
  return std::string(trim_unicode_space(lossy_utf8(line)));
}

std::uint64_t sys_number(const fs::path& path) { return parse_decimal(sys_text(path)).value_or(0); }

// Devices that are no disk to write a USB image to: loops, RAM, optical, floppy, mapped.
bool is_no_disk(std::string_view name) {
  for (std::string_view prefix : {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd", "zd"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// The serial of the USB device above `device` in /sys: the first ancestor with a "serial" beside
// an "idVendor".
std::string usb_serial(const fs::path& device) {
  std::error_code error;
  fs::path at = fs::canonical(device, error);
  if (error) return "";
  for (std::size_t up = 0; up < 12 && at.has_relative_path(); ++up, at = at.parent_path()) {
    if (fs::exists(at / "idVendor", error) && fs::exists(at / "serial", error))
      return sys_text(at / "serial");
  }
  return "";
}

DiskInfo describe(const std::string& name) {
  fs::path sys = fs::path("/sys/block") / name;
  DiskInfo disk;
  disk.id = "/dev/" + name;
  disk.name = name;
  disk.size = sys_number(sys / "size") * 512;  // always in 512-byte units
  disk.sector_size = static_cast<std::uint32_t>(sys_number(sys / "queue" / "logical_block_size"));
  if (disk.sector_size == 0) disk.sector_size = 512;
  disk.removable = sys_text(sys / "removable") == "1";
  disk.read_only = sys_text(sys / "ro") == "1";
  std::error_code error;
  std::string real = fs::canonical(sys, error).string();
  if (name.starts_with("mmcblk")) {
    disk.bus = sys_text(sys / "device" / "type") == "SD" ? DiskBus::Sd : DiskBus::Mmc;
    disk.model = sys_text(sys / "device" / "name");
    disk.serial = sys_text(sys / "device" / "serial");
  } else {
    disk.vendor = sys_text(sys / "device" / "vendor");
    disk.model = sys_text(sys / "device" / "model");
    if (real.find("/usb") != std::string::npos) {
      disk.bus = DiskBus::Usb;
      disk.serial = usb_serial(sys / "device");
    } else if (name.starts_with("nvme")) {
      disk.bus = DiskBus::Nvme;
      disk.serial = sys_text(sys / "device" / "serial");
    } else if (real.find("/ata") != std::string::npos) {
      disk.bus = DiskBus::Ata;
    } else if (real.find("/virtio") != std::string::npos) {
      disk.bus = DiskBus::Virtual;
    } else if (real.find("/host") != std::string::npos) {
      disk.bus = DiskBus::Scsi;
    } else {
      disk.bus = DiskBus::Other;
    }
  }
  return disk;
}

// The disks a block device of /sys stands on: itself when it is one, the disk of a partition,
// and for a mapped or RAID device the disks beneath what it is made of.
void disks_beneath(const std::string& name, std::size_t depth, std::vector<std::string>& found) {
  fs::path sys = fs::path("/sys/class/block") / name;
  std::error_code error;
  if (depth < kDeepestStack && fs::is_directory(sys / "slaves", error)) {
    std::size_t seen = 0;
    for (fs::directory_iterator entry(sys / "slaves", error), end;
         !error && entry != end && seen < kMostBlockDevices; entry.increment(error), ++seen)
      disks_beneath(entry->path().filename().string(), depth + 1, found);
    if (seen > 0) return;
  }
  std::string disk = name;
  if (fs::exists(sys / "partition", error))
    disk = fs::canonical(sys, error).parent_path().filename();
  if (!disk.empty() && std::find(found.begin(), found.end(), disk) == found.end())
    found.push_back(disk);
}

}  // namespace

namespace detail {

const char kPathListSeparator = ':';

std::optional<std::string> disk_of(dev_t device) {
  if (major(device) == 0) return std::nullopt;
  fs::path node =
      "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::error_code error;
  fs::path real = fs::canonical(node, error);
  if (error) return std::nullopt;
  if (fs::exists(node / "partition", error)) real = real.parent_path();
  std::string name = real.filename().string();
  if (name.empty()) return std::nullopt;
  return name;
}

Result<std::vector<DiskInfo>> real_disks() {
  std::vector<DiskInfo> disks;
  std::error_code error;
  std::size_t seen = 0;
  for (fs::directory_iterator entry("/sys/block", error), end;
       !error && entry != end && seen < kMostBlockDevices; entry.increment(error), ++seen) {
    std::string name = entry->path().filename().string();
    if (is_no_disk(name)) continue;
    disks.push_back(describe(name));
  }
  if (error) return fail(about("list", "/sys/block", Error(error.message())));
  std::sort(disks.begin(), disks.end(),
            [](const DiskInfo& a, const DiskInfo& b) { return a.name < b.name; });
  return disks;
}

Result<DiskInfo> test_disk(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fail(about("look at", path, system_error(errno)));
  DiskInfo disk;
  disk.id = disk.name = path_text(path);
  disk.model = "Test disk " + path_text(path.filename());
  disk.bus = DiskBus::Usb;
  disk.removable = true;
  char serial[64];
  if (S_ISBLK(info.st_mode)) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(about("open", path, system_error(errno)));
    std::uint64_t size = 0;
    int sector = 512;
    bool known = ::ioctl(fd, BLKGETSIZE64, &size) == 0 && ::ioctl(fd, BLKSSZGET, &sector) == 0;
    ::close(fd);
    if (!known) return fail(about("measure", path, system_error(errno)));
    disk.size = size;
    disk.sector_size = static_cast<std::uint32_t>(sector);
    // Named as the kernel names it, as disks_under names the disk of a file system: the same
    // rule then keeps a test's disk that holds this program's folders.
    std::string node = "/sys/dev/block/" + std::to_string(major(info.st_rdev)) + ":" +
                       std::to_string(minor(info.st_rdev));
    std::error_code error;
    fs::path real = fs::canonical(node, error);
    if (!error) disk.name = real.filename().string();
    // A loop device is told apart by the file behind it.
    struct stat backing {};
    std::string behind = sys_text(node + "/loop/backing_file");
    if (!behind.empty() && ::stat(behind.c_str(), &backing) == 0)
      info = backing;
    else
      info.st_ino = info.st_rdev;
  } else if (S_ISREG(info.st_mode)) {
    disk.size = static_cast<std::uint64_t>(info.st_size);
  } else {
    return fail(subject("use", path) +
                ": neither a block device nor a regular file (a link is "
                "not followed)");
  }
  std::snprintf(serial, sizeof serial, "test-%llx-%llx",
                static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  disk.serial = serial;
  return disk;
}

}  // namespace detail

Result<std::vector<std::string>> disks_under(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return fail(about("find the disk of", path, detail::system_error(errno)));
  std::vector<std::string> found;
  if (major(info.st_dev) == 0) return found;  // tmpfs, overlay: no disk beneath
  fs::path node = "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" +
                  std::to_string(minor(info.st_dev));
  std::error_code error;
  fs::path real = fs::canonical(node, error);
  if (error) return found;
  disks_beneath(real.filename().string(), 0, found);
  return found;
}

Result<RawDisk> RawDisk::open(const DiskInfo& disk) {
  RawDisk raw;
  raw.id_ = disk.id;
  fs::path path = utf8_path(disk.id);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0)
    return fail(about("open", path, detail::system_error(errno)));
  raw.whole_disk_ = S_ISBLK(info.st_mode);
  if (!raw.whole_disk_ && !S_ISREG(info.st_mode))
    return fail(subject("open", path) + ": neither a disk nor an image file");
  // A block device exclusively: the kernel refuses it while a partition of it is mounted. An
  // image file that is no whole number of blocks long is written through the cache.
  int flags = O_RDWR | O_CLOEXEC | (raw.whole_disk_ ? O_EXCL : O_NOFOLLOW);
  bool direct = raw.whole_disk_ || info.st_size % AlignedBuffer::kAlignment == 0;
  int fd = ::open(path.c_str(), flags | (direct ? O_DIRECT : 0));
  raw.cached_ = !direct;
  if (fd < 0 && errno == EINVAL && direct && !raw.whole_disk_) {
    // A file system without direct writes (tmpfs): through the cache, dropped before reading.
    fd = ::open(path.c_str(), flags);
    raw.cached_ = true;
  }
  if (fd < 0) {
    int code = errno;
    if (code == EBUSY)
      return fail(subject("open", path) + ": in use (a partition of it is mounted)");
    return fail(about("open", path, detail::system_error(code)));
  }
  raw.handle_ = fd;
  if (raw.whole_disk_) {
    int sector = 512;
    if (::ioctl(fd, BLKGETSIZE64, &raw.size_) != 0 || ::ioctl(fd, BLKSSZGET, &sector) != 0)
      return fail(about("measure", path, detail::system_error(errno)));
    raw.sector_size_ = static_cast<std::uint32_t>(sector);
  } else {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return fail(about("measure", path, detail::system_error(errno)));
    raw.size_ = static_cast<std::uint64_t>(opened.st_size);
  }
  raw.size_ -= raw.size_ % raw.sector_size_;
  return raw;
}

RawDisk::~RawDisk() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<void> RawDisk::set_layout(const DiskLayout&) { return {}; }

Result<void> RawDisk::write_at(std::uint64_t offset, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t wrote = ::pwrite(static_cast<int>(handle_), data, size, static_cast<off_t>(offset));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      return fail(detail::system_error(wrote < 0 ? errno : ENOSPC)
                      .context("write " + id_ + " at byte " + std::to_string(offset)));
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
    offset += static_cast<std::uint64_t>(wrote);
  }
  return {};
}

Result<void> RawDisk::read_at(std::uint64_t offset, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t got = ::pread(static_cast<int>(handle_), data, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return fail(detail::system_error(errno).context("read " + id_ + " at byte " +
                                                      std::to_string(offset)));
    if (got == 0)
      return fail("read " + id_ + " at byte " + std::to_string(offset) + ": it ends there");
    data += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return {};
}

Result<void> RawDisk::flush() {
  int fd = static_cast<int>(handle_);
  if (::fsync(fd) != 0) return fail(detail::system_error(errno).context("flush " + id_));
  if (cached_ || whole_disk_) {
    // What is read next comes from the disk, not from what the cache kept of the writes.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  }
  return {};
}

Result<void> RawDisk::close() {
  if (handle_ < 0) return {};
  auto flushed = flush();
  int fd = static_cast<int>(std::exchange(handle_, -1));
  // The kernel reads the new table (a loop device without partitions says no: no matter).
  if (whole_disk_) (void)::ioctl(fd, BLKRRPART);
  if (::close(fd) != 0 && flushed) return fail(detail::system_error(errno).context("close " + id_));
  return flushed;
}

Result<bool> run_boot_sector_tool(const fs::path&, const DiskInfo&) { return false; }

}  // namespace platform
