#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/wim/byte_source.hpp"
#include "common/error.hpp"

// The install image inside a Windows install ISO. Such ISOs describe sources/install.wim (or
// install.esd) in their UDF file system only, and it may exceed 4 GiB: it is found there and
// read in place, a few blocks at a time.
namespace wim {

// A stretch of the install image that lies in one piece in the ISO.
struct IsoRun {
  std::uint64_t iso_offset = 0;
  std::uint64_t image_offset = 0;
  std::uint64_t length = 0;
  bool operator==(const IsoRun&) const = default;
};

class IsoSource : public SpanSource {
 public:
  // Finds the install image in the UDF file system of `iso`, which it then reads through.
  static Result<std::unique_ptr<IsoSource>> open(std::unique_ptr<ByteSource> iso);
  ~IsoSource() override;
  IsoSource(const IsoSource&) = delete;
  IsoSource& operator=(const IsoSource&) = delete;

  std::uint64_t size() const override { return size_; }
  Result<void> read_into(std::uint64_t offset, std::span<char> into) override;
  // Where the image lies in the ISO: "sources/install.wim", say.
  const std::string& inner_path() const { return inner_path_; }
  // Where its bytes lie in the ISO, in the image's order; none when they lie in more than
  // `most` pieces (a disc that scatters them is read through the file system instead).
  std::optional<std::vector<IsoRun>> runs(std::size_t most) const;

 private:
  struct Volume;
  explicit IsoSource(std::unique_ptr<Volume> volume);
  std::unique_ptr<Volume> volume_;
  std::uint64_t size_ = 0;
  std::string inner_path_;
};

// The image file at `path`: a .wim, .esd or .swm read as it is, or the install image of an ISO.
Result<std::unique_ptr<ByteSource>> open_image_file(const std::filesystem::path& path);
// The same of a file already open.
Result<std::unique_ptr<ByteSource>> open_image_file(std::unique_ptr<FileSource> file);

}  // namespace wim
