#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "agent/command_requests.hpp"
#include "common/error.hpp"

class ProgressLine;

// The verified download of a large file (an image, the PE bundle) over one or several
// connections, resumable. It writes to "{target}.part" with a record beside it,
// "{target}.part.json", that says what the bytes are part of and which of them are on the disk;
// a later download of the same URL and checksum goes on from there. The checksum is computed
// over the file's prefix as it grows, so the file is verified moments after its last byte.

// How many connections a download may use at once: every door that asks for one is held to it.

// What a download fetches: it names the steps of its progress lines.
enum class DownloadOf { Image, PeBundle };

struct DownloadJob {
  std::string url;
  std::filesystem::path target;          // where the verified file ends up
  std::optional<std::string> sha256;     // expected, normalized; none: taken unverified
  int connections = kFewestConnections;  // up to kMostConnections
  DownloadOf what = DownloadOf::Image;   // which steps its progress lines are
  ProgressLine* progress = nullptr;      // follows the download; else a line of its own
  // The room the file is for (a USB disk): a larger file is refused as soon as its length is
  // known, before its body.
  std::optional<std::uint64_t> largest;
};

// The refusal of a file of `length` bytes for a place of `room` (kind DiskTooSmall).
Error too_large_for(std::uint64_t length, std::uint64_t room);

// The waits of a download; tests shorten them.
struct DownloadTuning {
  // How long an answer's whole head may take (a server that drips its header lines meets it
  // too), and how long its body may go without a byte.
  std::chrono::milliseconds head_timeout = std::chrono::seconds(15);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
  // A connection that breaks, stalls or meets a 5xx is tried again, after waits that grow by
  // four from the first to the longest, this many times without progress, and waiting at most
  // this long in all without progress. A megabyte more of its piece is progress: the count
  // starts again.
  std::chrono::milliseconds first_retry_wait = std::chrono::seconds(2);
  std::chrono::milliseconds longest_retry_wait = std::chrono::seconds(60);
  int tries_per_piece = 5;
  std::chrono::milliseconds most_waiting = std::chrono::minutes(3);
  // How often what was written is flushed to the disk and the record brought up to date.
  std::chrono::milliseconds checkpoint_every = std::chrono::seconds(1);
};

struct DownloadOutcome {
  bool already_in_place = false;  // the target matched the checksum: nothing was fetched
  std::uint64_t kept = 0;         // bytes of an earlier partial that were kept
  std::uint64_t length = 0;
  std::string sha256;  // the file's, when it was verified
};

// Downloads `job.url` to `job.target`, replacing what is there once the file is whole and
// verified. A target already in place with the expected checksum is only hashed. A failure
// that can be resumed keeps the partial and its record and says so; a checksum mismatch, or a
// partial that cannot be resumed, leaves nothing behind.
Result<DownloadOutcome> download_verified(const DownloadJob& job,
                                          const DownloadTuning& tuning = {});
