#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/artifact/byte_ranges.hpp"
#include "agent/artifact/partial_record.hpp"
#include "common/error.hpp"
#include "common/sha256.hpp"
#include "platform/platform.hpp"

std::filesystem::path partial_path(const std::filesystem::path& target);
std::filesystem::path partial_record_path(const std::filesystem::path& target);

// A download's bytes on their way to the target: "{target}.part", which of its bytes are
// written, the checksum of its written prefix, and the record beside it ("{target}.part.json")
// that lets a later pull go on. Which connection brings which bytes is not its business.
class PartialFile {
 public:
  // Opens (or makes) the partial as ours: one that is not (a link, another user's file) is
  // put out of the way first. With `hashed`, the written prefix is hashed as it grows.
  static Result<PartialFile> open(const std::filesystem::path& target, bool hashed);

  const std::filesystem::path& path() const { return path_; }
  const ByteRanges& ranges() const { return ranges_; }
  std::uint64_t hashed() const { return hashed_; }
  // Written at the front but not yet hashed.
  bool behind() const { return hashed_prefix_ && hashed_ < ranges_.prefix_end(); }
  // Bytes an earlier pull left that this one kept.
  std::uint64_t kept() const { return kept_; }
  // Bytes that the record on the disk names, when there is one: all a later pull may trust.
  std::optional<std::uint64_t> recorded() const { return recorded_; }

  // The record an earlier pull left, when one can be read.
  std::optional<PartialRecord> earlier_record() const;
  // Keeps the bytes `record` names when the file is as long as it says; else changes nothing
  // and says no.
  bool keep(const PartialRecord& record);
  // Begins with nothing: the record goes, the file is emptied.
  Result<void> begin_empty();
  // Makes room for `length` bytes (failing when the disk has too little).
  Result<void> size(std::uint64_t length);
  Result<void> write(std::uint64_t at, std::string_view bytes);
  // Forgets every byte: what comes next never mixes with what was there.
  void discard();
  // Reads back and hashes what was written at the front but not yet hashed, at most `budget`
  // bytes of it.
  Result<void> hash_behind(std::uint64_t budget);
  std::string digest();
  // Flushes the file, then records `about` (whose ranges are this file's) beside it: the record
  // claims only bytes that reached the disk before it was written.
  void checkpoint(PartialRecord about);
  // Gives the written file the target's name; fails, removing what is at the partial's path,
  // when another file took the partial's place meanwhile.
  Result<void> commit(const std::filesystem::path& target);
  // Ends the pull leaving the partial and its record for a later one.
  void close();
  // Removes the partial and its record.
  void remove();

 private:
  PartialFile(std::filesystem::path path, std::filesystem::path record, platform::File file,
              bool hashed);

  std::filesystem::path path_, record_;
  std::optional<platform::File> file_;
  bool hashed_prefix_;
  ByteRanges ranges_;
  Sha256 hash_;
  std::uint64_t hashed_ = 0;
  std::unique_ptr<char[]> hash_buffer_;
  std::uint64_t kept_ = 0;
  std::optional<std::uint64_t> recorded_;
};
