#include "agent/usb/disk_writer.hpp"

#include <array>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace usb {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBuffers = 4;  // one being written (or compared), the rest filling
constexpr std::uint64_t kClearedAtEnd = kMiB;
// Direct writes go in whole blocks of this alignment: the boot sector is held back with the
// block it lies in.
constexpr std::uint64_t kBlock = platform::AlignedBuffer::kAlignment;

std::uint64_t round_down(std::uint64_t value, std::uint64_t unit) { return value - value % unit; }

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Buffers passed between a thread that fills them and one that takes them, in order; either
// side can stop both.
class Pipeline {
 public:
  struct Run {
    std::size_t buffer = 0;
    std::uint64_t offset = 0;
    std::size_t length = 0;
  };

  explicit Pipeline(std::size_t chunk) {
    for (std::size_t i = 0; i < kBuffers; ++i) {
      buffers_.emplace_back(chunk);
      free_.push_back(i);
    }
  }

  char* data(std::size_t buffer) { return buffers_[buffer].data(); }

  // A free buffer for the filling side; none once stopped.
  std::optional<std::size_t> take_free() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || !free_.empty(); });
    if (stopped_) return std::nullopt;
    std::size_t buffer = free_.front();
    free_.pop_front();
    return buffer;
  }
  void hand_over(Run run) {
    std::lock_guard lock(mutex_);
    ready_.push_back(run);
    changed_.notify_all();
  }
  // The next filled run for the taking side; none once the filling side is done or stopped.
  std::optional<Run> take_ready() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || done_ || !ready_.empty(); });
    if (stopped_ || ready_.empty()) return std::nullopt;
    Run run = ready_.front();
    ready_.pop_front();
    return run;
  }
  void give_back(std::size_t buffer) {
    std::lock_guard lock(mutex_);
    free_.push_back(buffer);
    changed_.notify_all();
  }
  void finish() {
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  std::vector<platform::AlignedBuffer> buffers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> free_;
  std::deque<Run> ready_;
  bool done_ = false, stopped_ = false;
};

// What a run read back is compared by: 128 bits of a fast mixing hash, seeded with the run's
// place. It finds what a faulty or fake stick returns (other bytes, another place's bytes, a
// flipped bit), at memory speed; no one is trying to forge it, so it need not be a
// cryptographic one.
using Digest = std::array<std::uint64_t, 2>;

std::uint64_t mix(std::uint64_t value) {
  value ^= value >> 33;
  value *= 0xFF51AFD7ED558CCDull;
  value ^= value >> 33;
  value *= 0xC4CEB9FE1A85EC53ull;
  return value ^ (value >> 33);
}

Digest digest_of(const char* data, std::size_t size, std::uint64_t place) {
  constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15ull;
  std::uint64_t lanes[4] = {mix(place), mix(place + 1), mix(place + 2), mix(place + 3)};
  std::size_t at = 0;
  for (; at + 32 <= size; at += 32) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      std::uint64_t word;
      std::memcpy(&word, data + at + 8 * lane, 8);
      lanes[lane] = std::rotl((lanes[lane] ^ word) * kPrime, 31);
    }
  }
  std::uint64_t tail = size;
  for (; at < size; ++at)
    tail = std::rotl((tail ^ static_cast<unsigned char>(data[at])) * kPrime, 7);
  return {mix(lanes[0] ^ std::rotl(lanes[1], 17) ^ tail),
          mix(lanes[2] ^ std::rotl(lanes[3], 29) ^ ~tail)};
}

Result<void> write_zeros(platform::BlockDevice& disk, std::uint64_t from, std::uint64_t to,
                         const char* what) {
  platform::AlignedBuffer zeros(kMiB);
  std::memset(zeros.data(), 0, zeros.size());
  for (std::uint64_t at = from; at < to;) {
    std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), to - at));
    if (auto written = disk.write_at(at, zeros.data(), length); !written)
      return with_context(std::move(written), std::string("clear ") + what);
    at += length;
  }
  return {};
}

// Writes the plan's runs from the disk's first byte on, made and hashed on a thread of their own
// while the last one is written, the volume's boot sector last; returns each run's hash.
Result<std::vector<Digest>> write_runs(platform::BlockDevice& disk, const DiskPlan& image,
                                       ProgressLine& writing) {
  const std::uint64_t end = image.written_end;
  const Fat32Layout& layout = image.layout;
  // The boot sector's block is kept aside, zeros in its place until everything else is written.
  const std::uint64_t held_from = image.boot_sector_offset;
  const std::uint64_t held_to = held_from + std::max<std::uint64_t>(kBlock, layout.sector_size);
  platform::AlignedBuffer held(static_cast<std::size_t>(held_to - held_from));
  std::vector<Digest> digests;
  Pipeline pipeline(kWriteChunk);
  std::optional<Error> making_failed;
  writing.set_total(end);
  std::thread maker([&] {
    PieceReader reader(image.pieces);
    for (std::uint64_t at = 0; at < end;) {
      auto buffer = pipeline.take_free();
      if (!buffer) return;
      std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kWriteChunk, end - at));
      char* data = pipeline.data(*buffer);
      if (auto filled = reader.fill({data, length}); !filled) {
        making_failed = std::move(filled).error();
        pipeline.stop();
        return;
      }
      digests.push_back(digest_of(data, length, at));
      if (at < held_to && at + length > held_from) {
        std::uint64_t from = std::max(at, held_from), to = std::min(at + length, held_to);
        std::memcpy(held.data() + (from - held_from), data + (from - at), to - from);
        std::memset(data + (from - at), 0, to - from);
      }
      pipeline.hand_over({*buffer, at, length});
      at += length;
    }
    pipeline.finish();
  });
  std::optional<Error> writing_failed;
  while (auto run = pipeline.take_ready()) {
    if (auto written = disk.write_at(run->offset, pipeline.data(run->buffer), run->length);
        !written) {
      writing_failed = std::move(written).error();
      pipeline.stop();
      break;
    }
    writing.advance(run->length);
    pipeline.give_back(run->buffer);
  }
  maker.join();
  if (making_failed) return fail(std::move(*making_failed).context("make what goes on the disk"));
  if (writing_failed) return fail(std::move(*writing_failed));
  if (auto written = disk.write_at(held_from, held.data(), held.size()); !written)
    return with_context(std::move(written), "write the volume's boot sector");
  return digests;
}

// Reads the disk's first `end` bytes back, a run at a time on a thread of its own, each compared
// here with the hash of what was meant.
Result<void> read_back_runs(platform::BlockDevice& disk, std::uint64_t end,
                            const std::vector<Digest>& digests, ProgressLine& verifying) {
  Pipeline reading(kWriteChunk);
  std::optional<Error> reading_failed;
  std::thread reader([&] {
    for (std::uint64_t at = 0; at < end;) {
      auto buffer = reading.take_free();
      if (!buffer) return;
      std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kWriteChunk, end - at));
      if (auto read = disk.read_at(at, reading.data(*buffer), length); !read) {
        reading_failed = std::move(read).error();
        reading.stop();
        return;
      }
      reading.hand_over({*buffer, at, length});
      at += length;
    }
    reading.finish();
  });
  std::optional<std::uint64_t> differs_at;
  std::size_t run_index = 0;
  while (auto run = reading.take_ready()) {
    if (digest_of(reading.data(run->buffer), run->length, run->offset) != digests[run_index++]) {
      differs_at = run->offset;
      reading.stop();
      break;
    }
    verifying.advance(run->length);
    reading.give_back(run->buffer);
  }
  reader.join();
  if (reading_failed) return fail(std::move(*reading_failed).context("read the disk back"));
  if (differs_at) {
    return fail("read the disk back: bytes " + std::to_string(*differs_at) + " to " +
                std::to_string(std::min<std::uint64_t>(*differs_at + kWriteChunk, end)) +
                " differ from what was written (a faulty or fake stick?)");
  }
  return {};
}

// The disk from `from` to its end, cleared and past what was written, still reads as zeros.
Result<void> check_cleared(platform::BlockDevice& disk, std::uint64_t from,
                           ProgressLine& verifying) {
  platform::AlignedBuffer check(kMiB);
  const std::uint64_t size = disk.size();
  for (std::uint64_t at = from; at < size;) {
    std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(check.size(), size - at));
    if (auto read = disk.read_at(at, check.data(), length); !read)
      return with_context(std::move(read), "read the disk back");
    for (std::size_t i = 0; i < length; ++i) {
      if (check.data()[i] != 0)
        return fail("read the disk back: byte " + std::to_string(at + i) + " is not cleared");
    }
    verifying.advance(length);
    at += length;
  }
  return {};
}

}  // namespace

Result<WriteOutcome> write_disk(platform::BlockDevice& disk, const DiskPlan& image,
                                ProgressLine& writing, ProgressLine& verifying) {
  const std::uint64_t size = disk.size();
  const std::uint64_t end = image.written_end;
  if (end > size || end % disk.sector_size() != 0)
    return fail("the plan does not fit the disk (" + std::to_string(end) + " of " +
                std::to_string(size) + " bytes)");
  WriteOutcome outcome;
  outcome.bytes = end;
  auto start = Clock::now();

  // What was on the disk before goes first: its tables, and a backup GPT at its end.
  std::uint64_t tail = round_down(size - std::min(size, kClearedAtEnd), kBlock);
  if (auto cleared = write_zeros(disk, 0, std::min(size, kClearedAtStart), "the disk's start");
      !cleared)
    return pass_on(cleared);
  if (auto cleared = write_zeros(disk, tail, size, "the disk's end"); !cleared)
    return pass_on(cleared);
  if (auto set = disk.set_layout(image.partition); !set) return pass_on(set);

  auto digests = write_runs(disk, image, writing);
  if (!digests) return pass_on(digests);
  if (auto flushed = disk.flush(); !flushed) return pass_on(flushed);
  writing.finish();
  outcome.writing = since(start);

  start = Clock::now();
  verifying.set_total(end + (size - std::max(tail, end)));
  if (auto read = read_back_runs(disk, end, *digests, verifying); !read) return pass_on(read);
  if (auto cleared = check_cleared(disk, std::max(tail, end), verifying); !cleared)
    return pass_on(cleared);
  verifying.finish();
  outcome.verifying = since(start);
  return outcome;
}

}  // namespace usb
