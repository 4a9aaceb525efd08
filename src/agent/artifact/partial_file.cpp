/*
 * Keeps a partly downloaded file and its JSON record on disk, and hashes the front of the file as
 * it fills. Writes may land at any offset, and the range list they update decides what is hashed
 * and recorded. After opening, an earlier record is kept or the file begun empty before it is
 * sized, since keeping compares the file's length with the record's. Commit, close and remove give
 * up the file handle, so no reading or writing may follow them.
 */
#include "agent/artifact/partial_file.hpp"

#include <algorithm>

#include "common/path_text.hpp"
#include "common/progress_text.hpp"
#include "common/text.hpp"

namespace fs = std::filesystem;

namespace {

// What was written is read back for the checksum in pieces of this size.
constexpr std::size_t kHashChunk = 1 << 20;

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

fs::path partial_path(const fs::path& target) {
  fs::path partial = target;
  // The suffix is appended to the name itself, where / would add a path component: "a.img" becomes
  // "a.img.part".
  partial += ".part";
  return partial;
}

fs::path partial_record_path(const fs::path& target) {
  fs::path record = target;
  record += ".part.json";
  return record;
}

PartialFile::PartialFile(fs::path path, fs::path record, platform::File file, bool hashed)
    : path_(std::move(path)),
      record_(std::move(record)),
      file_(std::move(file)),
      hashed_prefix_(hashed) {}

Result<PartialFile> PartialFile::open(const fs::path& target, bool hashed) {
  fs::path path = partial_path(target);
  auto file = platform::File::open_for_update(path);
  if (!file) {
    // Not ours to write through (a link, another user's file): out of the way, then ours.
    remove_quietly(path);
    file = platform::File::open_for_update(path);
  }
  if (!file) return pass_on(file);
  return PartialFile(std::move(path), partial_record_path(target), std::move(*file), hashed);
}

std::optional<PartialRecord> PartialFile::earlier_record() const {
  auto text = platform::read_small_file(record_, kLargestRecord);
  if (!text) return std::nullopt;
  auto parsed = parse_record(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Restores the ranges but no hash state: hashed() stays where it was, so hash_behind() has to read
// the kept prefix back from the disk.
bool PartialFile::keep(const PartialRecord& record) {
  auto size = file_->size();
  if (!size || *size != record.length) return false;
  ranges_ = record.ranges;
  kept_ = ranges_.total();
  recorded_ = kept_;
  return true;
}

Result<void> PartialFile::begin_empty() {
  // The record goes first: a stop between the two steps leaves bytes without a record, rather than
  // a record naming bytes that are gone.
  remove_quietly(record_);
  recorded_.reset();
  if (auto emptied = file_->set_length(0); !emptied) {
    return with_context(std::move(emptied), "size " + path_text(path_));
  }
  return {};
}

Result<void> PartialFile::size(std::uint64_t length) {
  // The min keeps the unsigned subtraction from wrapping: for a length of 100 with 30 bytes held,
  // 70 are needed; with 120 held, 0.
  std::uint64_t needed = length - std::min(length, ranges_.total());
  auto free = platform::free_space(path_.parent_path());
  if (free && *free < needed) {
    return fail(Error("not enough room for " + path_text(path_) + ": " + format_byte_count(needed) +
                      " more needed, " + format_byte_count(*free) + " free")
                    .short_of({path_text(path_.parent_path()), needed - *free}));
  }
  auto sized = file_->set_length(length);
  if (!sized) return with_context(std::move(sized), "size " + path_text(path_));
  return {};
}

Result<void> PartialFile::write(std::uint64_t at, std::string_view bytes) {
  if (bytes.empty()) return {};
  auto written = file_->write_at(at, bytes);
  if (!written) return with_context(std::move(written), "write " + path_text(path_));
  // Added only once the write succeeded, so a failed write claims no bytes.
  ranges_.add(at, at + bytes.size());
  // Bytes at the front of the prefix are hashed on their way to the disk: no reading back.
  if (hashed_prefix_ && at == hashed_) {
    // With nothing hashed, 50 bytes written at 100 only enter the ranges; 100 bytes then written
    // at 0 are hashed here, and hash_behind() reads the other 50 back.
    hash_.update(bytes);
    hashed_ += bytes.size();
  }
  return {};
}

void PartialFile::discard() {
  ranges_.clear();
  hash_ = Sha256();
  hashed_ = 0;
  kept_ = 0;
  (void)file_->set_length(0);
  remove_quietly(record_);
  recorded_.reset();
}

Result<void> PartialFile::hash_behind(std::uint64_t budget) {
  if (!hashed_prefix_) return {};
  std::uint64_t end = ranges_.prefix_end();
  if (hashed_ < end && !hash_buffer_) hash_buffer_ = std::make_unique<char[]>(kHashChunk);
  while (hashed_ < end && budget > 0) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>({end - hashed_, kHashChunk, budget}));
    auto got = file_->read_at(hashed_, hash_buffer_.get(), want);
    if (!got) return with_context(std::move(got), "read " + path_text(path_));
    // A read of nothing would leave hashed_ where it is and the loop without an end.
    if (*got == 0) return fail("read " + path_text(path_) + ": the file is shorter than written");
    hash_.update(hash_buffer_.get(), *got);
    hashed_ += *got;
    budget -= std::min<std::uint64_t>(budget, *got);
  }
  return {};
}

// Finishes the hash over the first hashed() bytes only, so behind() must be false and the file
// whole before this is the file's checksum.
std::string PartialFile::digest() {
  auto digest = hash_.finish();
  return to_hex(digest.data(), digest.size());
}

void PartialFile::checkpoint(PartialRecord about) {
  // When the flush fails the older record stays, which names only bytes flushed earlier.
  if (!file_->sync_data()) return;
  about.ranges = ranges_;
  if (platform::write_file_atomic(record_, record_json(about))) {
    // Counts just the ranges a record has room for, so recorded() can be less than what is
    // written.
    recorded_ = about.ranges.first(kMostRecordedRanges).total();
  }
}

Result<void> PartialFile::commit(const fs::path& target) {
  // The file that was written and hashed is the one that takes the target's name, whatever
  // was put at the partial's path meanwhile (that one is no partial of ours: it goes).
  std::string subject = "rename " + path_text(path_) + " to " + path_text(target);
  auto moved = file_->rename_to(path_, target);
  if (!moved) return with_context(std::move(moved), subject);
  if (!*moved) {
    remove();
    return fail(subject + ": another file took its place while it was downloaded");
  }
  remove_quietly(record_);
  // Closing can bring up a delayed write error; the file already has the target's name by then, so
  // the target is removed.
  auto closed = file_->close();
  file_.reset();
  if (!closed) {
    remove_quietly(target);
    return with_context(std::move(closed), "write " + path_text(target));
  }
  return {};
}

void PartialFile::close() {
  if (file_) (void)file_->close();
  file_.reset();
}

void PartialFile::remove() {
  close();
  remove_quietly(path_);
  remove_quietly(record_);
}
