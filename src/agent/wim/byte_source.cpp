/*
 * Gives positioned reads over memory and plain files, each refusing a range that does not lie
 * wholly inside the source. A source supplies one of two primitives and inherits the other:
 * ByteSource::read_into() goes through read(), and SpanSource::read() goes through read_into().
 * Range failures are worded by past_the_end(), so they read alike whatever the source.
 */
#include "agent/wim/byte_source.hpp"

#include <algorithm>

#include "common/path_text.hpp"

namespace wim {

Error past_the_end(std::uint64_t offset, std::size_t length, std::uint64_t size,
                   std::string_view of) {
  return Error("bytes " + std::to_string(offset) + " to " + std::to_string(offset + length) +
               " lie past the end" + (of.empty() ? "" : " of " + std::string(of)) + " (" +
               std::to_string(size) + " bytes)");
}

namespace {

class OwnedBytes : public ByteSource {
 public:
  explicit OwnedBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Result<std::string> read(std::uint64_t offset, std::size_t length) override {
    // The temporary only views bytes_, and the string it returns holds its own copy, so nothing
    // outlives the view.
    return MemorySource(bytes_).read(offset, length);
  }
  Result<void> read_into(std::uint64_t offset, std::span<char> into) override {
    // Subtracting after the first test keeps the sum from wrapping: of 15 bytes, 10 at offset 10
    // fail because only 5 remain.
    if (offset > bytes_.size() || into.size() > bytes_.size() - offset)
      return fail(past_the_end(offset, into.size(), bytes_.size()));
    std::copy_n(bytes_.data() + offset, into.size(), into.data());
    return {};
  }

 private:
  std::string bytes_;
};

}  // namespace

std::shared_ptr<ByteSource> memory_bytes(std::string bytes) {
  return std::make_shared<OwnedBytes>(std::move(bytes));
}

Result<void> ByteSource::read_into(std::uint64_t offset, std::span<char> into) {
  auto bytes = read(offset, into.size());
  if (!bytes) return pass_on(bytes);
  // Relies on read() giving exactly into.size() bytes, since the copy itself checks no bound.
  std::copy(bytes->begin(), bytes->end(), into.begin());
  return {};
}

Result<std::string> MemorySource::read(std::uint64_t offset, std::size_t length) {
  if (offset > bytes_.size() || length > bytes_.size() - offset)
    return fail(past_the_end(offset, length, bytes_.size()));
  return std::string(bytes_.substr(static_cast<std::size_t>(offset), length));
}

Result<FileSource> FileSource::open(const std::filesystem::path& path) {
  auto file = platform::File::open_regular(path);
  if (!file) return pass_on(file);
  auto size = file->size();
  if (!size) return with_context(std::move(size), "size " + path_text(path));
  return FileSource(std::move(*file), *size, path);
}

Result<std::string> SpanSource::read(std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  if (auto read = read_into(offset, bytes); !read) return pass_on(read);
  return bytes;
}

Result<void> FileSource::read_into(std::uint64_t offset, std::span<char> into) {
  const std::size_t length = into.size();
  if (offset > size_ || length > size_ - offset)
    return fail(past_the_end(offset, length, size_, path_text(path_)));
  auto got = file_.read_full_at(offset, into.data(), length);
  if (!got) return with_context(std::move(got), "read " + path_text(path_));
  // The file can have shrunk since open() took its size: 5 bytes got of 20 at offset 80 are
  // reported as an end at 85.
  if (*got < length) return fail(past_the_end(offset, length, offset + *got, path_text(path_)));
  return {};
}

}  // namespace wim
