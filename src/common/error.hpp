#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What kind of failure an error is, where its origin can tell: what the person who reads it
// can do depends on it (check the network, make room, plug in a disk). Kept through every
// context.
enum class ErrorKind : std::uint8_t {
  Unspecified,
  Network,              // no connection, a time-out, a transfer cut off
  ServerRefused,        // the server answered with an error status
  ChecksumMismatch,     // the bytes are not the ones published
  NoChecksum,           // nothing says what the download must hash to
  DiskFull,             // no room where a file is written
  NoPeSource,           // nothing to stage WinPE from
  NoBackupDestination,  // no disk the install leaves alone has room for the backup
  EditionMissing,       // the image lacks the edition asked for
  MachineUnfit,         // this computer cannot run the edition
  NotRestarted,         // the restart could not be scheduled: nothing was armed
  Crashed,              // a program stopped unexpectedly, without a word
  Stopped,              // the user stopped it
  DiskTooSmall,         // the USB disk cannot hold what is to be written
  DiskChanged,          // the USB disk is not the one listed (its size or serial differ, or gone)
  Unfinished,           // the agent ended without reporting its step done
  PartOfSplitImage,     // the image is one part of a split image whose other parts are not there
  RestartTakenBack,     // the user stopped an install at its restart, which was taken back
  RestartAndStartTakenBack,  // ... and so was the one-time start into WinPE
  RestartNotTakenBack,       // ... and neither it nor the wipe could be known taken back
  RestartLeftDryRun,         // ... the wipe disarmed, but the restart could not be taken back
  Cancelled,                 // the user answered no to a question of the flow's
  CancelledStartTakenBack,   // ... and the one-time start into WinPE was taken back
  Unavailable,               // a service the program needs (a console's database) is not there
  Conflict,                  // what is stored refuses it: a key already taken
};

// Where room ran out, and how much more was needed (0 when unknown).
struct Shortage {
  std::string folder;
  std::uint64_t needed = 0;
  bool operator==(const Shortage&) const = default;
};

// An error is a chain of messages, outermost first. Callers that know more wrap it with
// context(); only the entry point prints it.
class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Unspecified) : kind_(kind) {
    chain_.push_back(std::move(message));
  }

  // Returns this error with `outer` put in front of the chain.
  Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }
  // Returns this error marked as of `kind`, and for a full disk where it ran out of room.
  Error of_kind(ErrorKind kind) && {
    kind_ = kind;
    return std::move(*this);
  }
  Error short_of(Shortage shortage) && {
    kind_ = ErrorKind::DiskFull;
    shortage_ = std::move(shortage);
    return std::move(*this);
  }

  const std::vector<std::string>& messages() const { return chain_; }
  const std::string& outermost() const { return chain_.front(); }
  ErrorKind kind() const { return kind_; }
  const std::optional<Shortage>& shortage() const { return shortage_; }

  // All messages joined by ": ", outermost first.
  std::string render() const {
    std::string text;
    for (const auto& message : chain_) {
      if (!text.empty()) text += ": ";
      text += message;
    }
    return text;
  }

 private:
  std::vector<std::string> chain_;
  ErrorKind kind_ = ErrorKind::Unspecified;
  std::optional<Shortage> shortage_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// Wraps the error of a failed result with one more layer of context.
template <class T>
std::unexpected<Error> with_context(Result<T>&& failed, std::string outer) {
  return std::unexpected<Error>(std::move(failed).error().context(std::move(outer)));
}

// Hands the error of a failed result on unchanged.
template <class T>
std::unexpected<Error> pass_on(Result<T>& failed) {
  return std::unexpected<Error>(std::move(failed).error());
}
