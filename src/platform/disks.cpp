// The disks a test names (CORVANE_TEST_USB_DISKS) in place of what each system finds, and what
// the systems share of raw disks.

#include <new>
#include <utility>

#include "common/path_text.hpp"
#include "platform/disks_detail.hpp"
#include "platform/platform.hpp"

namespace platform {

// There is no default case, so a compiler can point out a new bus left without a name. The names
// are literals and need no freeing.
const char* bus_name(DiskBus bus) {
  switch (bus) {
    case DiskBus::Usb:
      return "usb";
    case DiskBus::Sd:
      return "sd";
    case DiskBus::Mmc:
      return "mmc";
    case DiskBus::Ata:
      return "ata";
    case DiskBus::Scsi:
      return "scsi";
    case DiskBus::Nvme:
      return "nvme";
    case DiskBus::Virtual:
      return "virtual";
    case DiskBus::Other:
      return "other";
    case DiskBus::Unknown:
      break;
  }
  return "unknown";
}

// The variable replaces the real disks altogether, and one bad entry fails the whole list.
Result<std::vector<DiskInfo>> list_disks() {
  auto text = env(kTestUsbDisksVariable);
  if (!text) return detail::real_disks();
  std::vector<DiskInfo> disks;
  for (std::size_t start = 0; start <= text->size();) {
    // Without a further separator, find gives npos and min cuts it to the text's end. For two
    // one-letter entries (size 3) `end` is 1, then 3; `start` becomes 4 and the loop stops.
    std::size_t end = std::min(text->find(detail::kPathListSeparator, start), text->size());
    std::string entry = text->substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    auto disk = detail::test_disk(utf8_path(entry));
    if (!disk) return with_context(std::move(disk), "test disk " + entry);
    disks.push_back(std::move(*disk));
  }
  return disks;
}

// The memory is not initialized. It must be freed with the same alignment it was allocated with.
AlignedBuffer::AlignedBuffer(std::size_t size)
    : data_(static_cast<char*>(::operator new (size, std::align_val_t{kAlignment}))), size_(size) {}

AlignedBuffer::AlignedBuffer(AlignedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

AlignedBuffer& AlignedBuffer::operator=(AlignedBuffer&& other) noexcept {
  // Without this check, assigning a buffer to itself would free its memory and keep the dangling
  // pointer.
  if (this != &other) {
    if (data_ != nullptr) ::operator delete (data_, std::align_val_t{kAlignment});
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

AlignedBuffer::~AlignedBuffer() {
  if (data_ != nullptr) ::operator delete (data_, std::align_val_t{kAlignment});
}

// The source's handle becomes -1, so two objects never own the same one; its sizes and flags are
// merely copied.
RawDisk::RawDisk(RawDisk&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      held_(std::move(other.held_)),
      size_(other.size_),
      sector_size_(other.sector_size_),
      whole_disk_(other.whole_disk_),
      cached_(other.cached_),
      id_(std::move(other.id_)) {}

}  // namespace platform
