#include "agent/usb/content.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/path_text.hpp"
#include "platform/platform.hpp"

namespace usb {
namespace {

Error outside(std::uint64_t offset, std::size_t length, std::uint64_t size) {
  return Error("bytes " + std::to_string(offset) + " to " + std::to_string(offset + length) +
               " lie past the end (" + std::to_string(size) + " bytes)");
}

class MemoryContent : public Content {
 public:
  explicit MemoryContent(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<void> read(std::uint64_t offset, std::span<char> into) override {
    if (offset > bytes_.size() || into.size() > bytes_.size() - offset)
      return fail(outside(offset, into.size(), bytes_.size()));
    std::memcpy(into.data(), bytes_.data() + offset, into.size());
    return {};
  }

 private:
  std::string bytes_;
};

class FileContent : public Content {
 public:
  FileContent(std::filesystem::path path, std::uint64_t size)
      : path_(std::move(path)), size_(size) {}
  Result<void> read(std::uint64_t offset, std::span<char> into) override {
    if (!file_) {
      auto opened = platform::File::open_regular(path_);
      if (!opened) return pass_on(opened);
      auto now = opened->size();
      if (!now) return with_context(std::move(now), "size " + path_text(path_));
      if (*now != size_) {
        return fail(path_text(path_) + " holds " + std::to_string(*now) + " bytes, not " +
                    std::to_string(size_) + ": it changed since it was listed");
      }
      file_ = std::move(*opened);
    }
    auto got = file_->read_full_at(offset, into.data(), into.size());
    if (!got) return with_context(std::move(got), "read " + path_text(path_));
    if (*got != into.size())
      return fail("read " + path_text(path_) + ": it ended early, changed while being written");
    if (offset + into.size() == size_) file_.reset();
    return {};
  }

 private:
  std::filesystem::path path_;
  std::uint64_t size_;
  std::optional<platform::File> file_;
};

class SourceContent : public Content {
 public:
  explicit SourceContent(std::shared_ptr<wim::ByteSource> source) : source_(std::move(source)) {}
  Result<void> read(std::uint64_t offset, std::span<char> into) override {
    return source_->read_into(offset, into);
  }

 private:
  std::shared_ptr<wim::ByteSource> source_;
};

}  // namespace

std::shared_ptr<Content> memory_content(std::string bytes) {
  return std::make_shared<MemoryContent>(std::move(bytes));
}

std::shared_ptr<Content> file_content(const std::filesystem::path& path, std::uint64_t size) {
  return std::make_shared<FileContent>(path, size);
}

std::shared_ptr<Content> source_content(std::shared_ptr<wim::ByteSource> source) {
  return std::make_shared<SourceContent>(std::move(source));
}

std::vector<Piece> whole(std::shared_ptr<Content> content, std::uint64_t length,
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
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, into.size()));
    std::span<char> part = into.first(take);
    if (piece.content) {
      if (auto read = piece.content->read(piece.offset + within_, part); !read) return read;
    } else {
      std::memset(part.data(), 0, part.size());
    }
    within_ += take;
    into = into.subspan(take);
    if (within_ == piece.length) {
      ++index_;
      within_ = 0;
    }
  }
  return {};
}

}  // namespace usb
