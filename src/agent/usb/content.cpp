/*
 * Supplies the bytes of a planned disk on demand. A plan is a list of pieces, and PieceReader
 * walks it in order, asking each piece's source for its range or writing zeros where there is
 * none. File sources open at their first read, so building a long plan opens no files.
 */
#include "agent/usb/content.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/path_text.hpp"
#include "platform/platform.hpp"

namespace usb {
namespace {

class FileContent : public wim::SpanSource {
 public:
  FileContent(std::filesystem::path path, std::uint64_t size)
      : path_(std::move(path)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  Result<void> read_into(std::uint64_t offset, std::span<char> into) override {
    if (!file_) {
      auto opened = wim::FileSource::open(path_);
      if (!opened) return pass_on(opened);
      // The plan was laid out with the listed size, so a file that has since grown or shrunk is
      // refused before any of its bytes are used.
      if (opened->size() != size_) {
        return fail(path_text(path_) + " holds " + std::to_string(opened->size()) + " bytes, not " +
                    std::to_string(size_) + ": it changed since it was listed");
      }
      file_ = std::move(*opened);
    }
    if (auto read = file_->read_into(offset, into); !read)
      return with_context(std::move(read), "read " + path_text(path_));
    // Only a read that ends exactly at the file's size closes it. A later read would open it again
    // and repeat the size check.
    if (offset + into.size() == size_) file_.reset();
    return {};
  }

 private:
  std::filesystem::path path_;
  std::uint64_t size_;
  std::optional<wim::FileSource> file_;
};

}  // namespace

std::shared_ptr<wim::ByteSource> file_content(const std::filesystem::path& path,
                                              std::uint64_t size) {
  return std::make_shared<FileContent>(path, size);
}

std::vector<Piece> whole(std::shared_ptr<wim::ByteSource> content, std::uint64_t length,
                         std::uint64_t offset) {
  if (length == 0) return {};
  return {Piece{length, std::move(content), offset}};
}

std::uint64_t total_length(std::span<const Piece> pieces) {
  std::uint64_t total = 0;
  for (const Piece& piece : pieces) total += piece.length;
  return total;
}

Result<void> PieceReader::fill(std::span<char> into) {
  while (!into.empty()) {
    if (index_ == pieces_.size()) return fail("read past the end of what was planned");
    const Piece& piece = pieces_[index_];
    std::uint64_t left = piece.length - within_;
    // With pieces of 5 and 10 bytes, a buffer of 8 takes 5 from the first and 3 from the second,
    // and the next call goes on at byte 3 of the second.
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, into.size()));
    std::span<char> part = into.first(take);
    if (piece.content) {
      // Parts filled earlier in this call are already consumed, so calling again after a failure
      // does not repeat them.
      if (auto read = piece.content->read_into(piece.offset + within_, part); !read) return read;
    } else {
      std::memset(part.data(), 0, part.size());
    }
    within_ += take;
    into = into.subspan(take);
    // Moving on at once means a piece of length zero is stepped over and cannot stall the loop.
    if (within_ == piece.length) {
      ++index_;
      within_ = 0;
    }
  }
  return {};
}

}  // namespace usb
