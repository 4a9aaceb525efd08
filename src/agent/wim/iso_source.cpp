#include "agent/wim/iso_source.hpp"

#include <udfread/blockinput.h>
#include <udfread/udfread.h>

#include <algorithm>
#include <array>
#include <climits>
#include <span>

#include "agent/wim/udf_messages.hpp"
#include "common/text.hpp"

namespace wim {

namespace {

constexpr std::uint64_t kBlock = UDF_BLOCK_SIZE;
// A disc's volume recognition starts at its 16th block; ISO 9660 and UDF mark it so.
constexpr std::uint64_t kRecognitionOffset = 16 * kBlock;
constexpr std::array<std::string_view, 2> kVolumeMarks = {"CD001", "BEA01"};
// A hostile folder may list millions of names: the install image sits in a small one.
constexpr std::size_t kMostEntries = 4096;
// Finding the image reads a real disc's descriptors, two folders and one file entry with its
// allocation extents: some dozens of blocks. A disc whose descriptors lead in a circle (an
// extent that continues in itself) would be read for ever, its list growing: this many blocks,
// 32 MiB, and the search gives up.
constexpr std::uint64_t kMostBlocksToFindTheImage = 16384;
constexpr std::array<std::string_view, 2> kInstallImages = {"install.wim", "install.esd"};

struct DirCloser {
  void operator()(UDFDIR* dir) const { udfread_closedir(dir); }
};
using Dir = std::unique_ptr<UDFDIR, DirCloser>;

// The entry of `dir` whose name is one of `names` in any case, of the type wanted; the first
// of `names` found wins.
std::optional<std::string> find_entry(UDFDIR* dir, std::span<const std::string_view> names,
                                      unsigned type) {
  std::optional<std::string> found;
  std::size_t rank = names.size();
  udfread_dirent entry{};
  for (std::size_t seen = 0; seen < kMostEntries && udfread_readdir(dir, &entry) != nullptr;
       ++seen) {
    if (entry.d_type != type || entry.d_name == nullptr) continue;
    std::string lower = ascii_lowercase(entry.d_name);
    for (std::size_t i = 0; i < rank; ++i) {
      if (lower != names[i]) continue;
      found = entry.d_name;
      rank = i;
      break;
    }
  }
  return found;
}

}  // namespace

// The UDF volume over the ISO's bytes, and the install image open in it. The block input comes
// first, so that the library's callbacks find the rest from the pointer they are given.
struct IsoSource::Volume {
  udfread_block_input input{};
  std::unique_ptr<ByteSource> iso;
  udfread* udf = nullptr;
  UDFFILE* file = nullptr;
  // Blocks the library may still read before the image is found; none once it is.
  std::optional<std::uint64_t> budget = kMostBlocksToFindTheImage;
  bool over_budget = false;

  ~Volume() {
    if (file != nullptr) udfread_file_close(file);
    if (udf != nullptr) udfread_close(udf);
  }

  static Volume& of(udfread_block_input* input) { return *reinterpret_cast<Volume*>(input); }

  // The blocks asked for that the ISO holds, whole; fewer (or -1) when it holds fewer.
  static int read_blocks(udfread_block_input* input, uint32_t lba, void* buffer, uint32_t count,
                         int) {
    Volume& volume = of(input);
    std::uint64_t offset = std::uint64_t{lba} * kBlock, size = volume.iso->size();
    if (offset >= size) return -1;
    std::uint64_t whole = std::min<std::uint64_t>(count, (size - offset) / kBlock);
    whole = std::min<std::uint64_t>(whole, INT_MAX / kBlock);
    if (whole == 0) return -1;
    if (volume.budget) {
      if (whole > *volume.budget) {
        volume.over_budget = true;
        volume.budget = 0;
        return -1;
      }
      *volume.budget -= whole;
    }
    auto bytes = volume.iso->read(offset, static_cast<std::size_t>(whole * kBlock));
    if (!bytes) return -1;
    std::copy(bytes->begin(), bytes->end(), static_cast<char*>(buffer));
    return static_cast<int>(whole);
  }

  static uint32_t block_count(udfread_block_input* input) {
    return static_cast<uint32_t>(
        std::min<std::uint64_t>(of(input).iso->size() / kBlock, UINT32_MAX));
  }
};

IsoSource::IsoSource(std::unique_ptr<Volume> volume) : volume_(std::move(volume)) {}
IsoSource::~IsoSource() = default;

namespace {

// Whether the disc's volume recognition names a UDF volume (its NSR02 or NSR03 descriptor).
bool marks_udf(ByteSource& iso) {
  for (std::uint64_t block = 16; block < 64 && (block + 1) * kBlock <= iso.size(); ++block) {
    auto mark = iso.read(block * kBlock + 1, 5);
    if (!mark) return false;
    if (*mark == "NSR02" || *mark == "NSR03") return true;
    if (*mark == "TEA01") return false;
  }
  return false;
}

}  // namespace

Result<std::unique_ptr<IsoSource>> IsoSource::open(std::unique_ptr<ByteSource> iso) {
  (void)take_udf_messages();  // what an earlier read left is not this one's
  auto volume = std::make_unique<Volume>();
  volume->iso = std::move(iso);
  volume->input.read = &Volume::read_blocks;
  volume->input.size = &Volume::block_count;
  // Every refusal says what the library said, and whether the reading was given up.
  auto refuse = [&](std::string why) -> Result<std::unique_ptr<IsoSource>> {
    if (volume->over_budget) {
      why += ": its descriptors lead on past " + std::to_string(kMostBlocksToFindTheImage) +
             " blocks (a loop?), and the reading was given up";
    }
    if (std::string said = take_udf_messages(); !said.empty()) why += " (udfread: " + said + ")";
    return fail(std::move(why));
  };
  volume->udf = udfread_init();
  if (volume->udf == nullptr) return refuse("out of memory for the UDF reader");
  if (udfread_open_input(volume->udf, &volume->input) < 0) {
    if (marks_udf(*volume->iso))
      return refuse("the ISO's UDF file system cannot be read (a kind this reader does not know)");
    return refuse(
        "an ISO without a UDF file system (Windows install ISOs describe their image there)");
  }

  Dir root(udfread_opendir(volume->udf, "/"));
  if (!root || volume->over_budget) return refuse("the ISO's UDF root folder cannot be read");
  constexpr std::array<std::string_view, 1> kSources = {"sources"};
  auto sources_name = find_entry(root.get(), kSources, UDF_DT_DIR);
  if (!sources_name) return refuse("the ISO has no sources folder");
  Dir sources(udfread_opendir_at(root.get(), sources_name->c_str()));
  if (!sources || volume->over_budget) return refuse("the ISO's sources folder cannot be read");
  auto image_name = find_entry(sources.get(), kInstallImages, UDF_DT_REG);
  if (!image_name) return refuse("the ISO holds no sources/install.wim or sources/install.esd");
  volume->file = udfread_file_openat(sources.get(), image_name->c_str());
  // Given up, the library goes on with what it read so far: nothing of that is the image.
  if (volume->file == nullptr || volume->over_budget)
    return refuse("the ISO's " + *image_name + " cannot be opened");
  std::int64_t size = udfread_file_size(volume->file);
  if (size < 0) return refuse("the ISO's " + *image_name + " has no size");
  // Found: from here on the blocks read are the image's own, as many as it has.
  volume->budget.reset();
  (void)take_udf_messages();

  std::unique_ptr<IsoSource> source(new IsoSource(std::move(volume)));
  source->size_ = static_cast<std::uint64_t>(size);
  source->inner_path_ = *sources_name + "/" + *image_name;
  return source;
}

std::optional<std::vector<IsoRun>> IsoSource::runs(std::size_t most) const {
  std::vector<IsoRun> runs;
  const std::uint64_t blocks = (size_ + kBlock - 1) / kBlock;
  if (blocks > UINT32_MAX) return std::nullopt;
  std::uint64_t last = 0;
  for (std::uint64_t block = 0; block < blocks; ++block) {
    std::uint64_t lba = udfread_file_lba(volume_->file, static_cast<std::uint32_t>(block));
    if (lba == 0) return std::nullopt;
    const std::uint64_t length = std::min(kBlock, size_ - block * kBlock);
    if (!runs.empty() && lba == last + 1) {
      runs.back().length += length;
    } else {
      if (runs.size() == most) return std::nullopt;
      runs.push_back({lba * kBlock, block * kBlock, length});
    }
    last = lba;
  }
  return runs;
}

Result<void> IsoSource::read_into(std::uint64_t offset, std::span<char> into) {
  const std::size_t length = into.size();
  auto past_the_end = [&] {
    return fail(wim::past_the_end(offset, length, size_, "the ISO's " + inner_path_));
  };
  if (offset > size_ || length > size_ - offset) return past_the_end();
  if (udfread_file_seek(volume_->file, static_cast<std::int64_t>(offset), UDF_SEEK_SET) < 0)
    return fail("seek in the ISO's " + inner_path_);
  std::size_t done = 0;
  while (done < length) {
    ssize_t got = udfread_file_read(volume_->file, into.data() + done, length - done);
    if (got < 0) {
      std::string said = take_udf_messages();
      return fail("read the ISO's " + inner_path_ + ": its blocks cannot be read" +
                  (said.empty() ? "" : " (udfread: " + said + ")"));
    }
    if (got == 0) return past_the_end();
    done += static_cast<std::size_t>(got);
  }
  return {};
}

Result<std::unique_ptr<ByteSource>> open_image_file(const std::filesystem::path& path) {
  auto file = FileSource::open(path);
  if (!file) return pass_on(file);
  return open_image_file(std::make_unique<FileSource>(std::move(*file)));
}

Result<std::unique_ptr<ByteSource>> open_image_file(std::unique_ptr<FileSource> owned) {
  // A disc image says so at its 16th block; anything else is read as an image file itself.
  if (owned->size() >= kRecognitionOffset + kBlock) {
    auto mark = owned->read(kRecognitionOffset + 1, 5);
    if (!mark) return pass_on(mark);
    if (std::find(kVolumeMarks.begin(), kVolumeMarks.end(), *mark) != kVolumeMarks.end()) {
      auto iso = IsoSource::open(std::move(owned));
      if (!iso) return pass_on(iso);
      return std::unique_ptr<ByteSource>(std::move(*iso));
    }
  }
  return std::unique_ptr<ByteSource>(std::move(owned));
}

}  // namespace wim
