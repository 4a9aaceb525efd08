#include "agent/artifact/checksum.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "agent/progress_line.hpp"
#include "common/path_text.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

Result<std::string> normalize_sha256(std::string_view text) {
  std::string_view token = first_token(text);
  if (token.starts_with("sha256:")) token.remove_prefix(7);
  if (token.size() == 64 &&
      token.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
    return ascii_lowercase(token);
  }
  return fail("invalid sha256 checksum: " + quote_excerpt(text));
}

Result<std::string> sha256_file(const std::filesystem::path& path, ProgressLine* progress) {
  auto file = platform::File::open_for_reading(path);
  if (!file) return pass_on(file);
  if (progress != nullptr) {
    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size(path, error);
    // A size that can't be read only leaves the progress without a total; hashing goes on.
    if (!error) progress->set_total(size);
  }

  // Two buffers: a reader thread fills one while this thread hashes the other.
  constexpr std::size_t kChunk = kSha256FileChunk;
  struct Slot {
    std::unique_ptr<char[]> data = std::make_unique<char[]>(kChunk);
    std::size_t size = 0;
    bool filled = false;
    std::optional<Error> error;
  } slots[2];
  std::mutex mutex;
  std::condition_variable changed;
  std::thread reader([&] {
    // If reads fill their buffers, a 2.5 MiB file goes to slots 0, 1 and 0, then slot 1 carries
    // the closing size zero.
    for (std::size_t i = 0;; ++i) {
      Slot& slot = slots[i % 2];
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !slot.filled; });
      }
      // The read runs without the lock, since an unfilled slot belongs to this thread alone.
      auto got = file->read(slot.data.get(), kChunk);
      {
        std::lock_guard lock(mutex);
        slot.size = got ? *got : 0;
        if (!got) slot.error = std::move(got).error();
        slot.filled = true;
      }
      changed.notify_all();
      // The hashing side never changes `size`, so this is still the value set above.
      if (slot.size == 0) return;
    }
  });
  Sha256 hash;
  std::optional<Error> failure;
  for (std::size_t i = 0;; ++i) {
    Slot& slot = slots[i % 2];
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return slot.filled; });
    }
    if (slot.size == 0) {
      // At the end of the file `error` is empty, so `failure` stays empty too.
      failure = std::move(slot.error);
      break;
    }
    hash.update(slot.data.get(), slot.size);
    if (progress != nullptr) progress->advance(slot.size);
    {
      std::lock_guard lock(mutex);
      slot.filled = false;
    }
    changed.notify_all();
  }
  // The reader uses this function's locals by reference, so it must end before any return.
  reader.join();
  if (failure) return fail(std::move(*failure));
  auto digest = hash.finish();
  return to_hex(digest.data(), digest.size());
}

Result<void> verify_sha256(const std::filesystem::path& path, std::string_view expected,
                           ProgressLine* progress) {
  auto wanted = normalize_sha256(expected);
  if (!wanted) return pass_on(wanted);
  auto actual = sha256_file(path, progress);
  if (!actual) return pass_on(actual);
  if (*actual != *wanted) {
    return fail(Error(
        "sha256 mismatch for " + path_text(path) + ": expected " + *wanted + ", got " + *actual,
        ErrorKind::ChecksumMismatch));
  }
  return {};
}
