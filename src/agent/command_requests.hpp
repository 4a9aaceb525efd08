#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/client_contract.hpp"
#include "wire/command_payloads.hpp"

// What the commands that change the machine are asked, for the agent (which parses the command
// line into these, cli.cpp, and takes the console's commands into them, remote_commands.cpp)
// and for the desktop client, which makes its command lines from them with to_arguments: one
// type per command, on both sides of the process.

// A download is made over this many connections at most, and at least one.
using wire::kFewestConnections;
using wire::kMostConnections;

struct PullRequest {
  std::string sku;
  std::optional<std::string> url;     // none: an image in place, else a placeholder
  std::optional<std::string> sha256;  // none: the sidecar's
  bool allow_unverified = false;
  int connections = kFewestConnections;
  std::optional<std::string> edition_id;  // the EDITIONID the image must hold, else the SKU's
  // A Windows image the user has (.wim, .esd, an install ISO), staged instead of a download;
  // `sha256`, when given, is what the file itself must hash to.
  std::optional<std::string> file;
  // The size of the USB disk the image is for: a larger image is refused before its first byte
  // is fetched or copied.
  std::optional<std::uint64_t> fit_in;
  bool operator==(const PullRequest&) const = default;
};

// Writes the edition pulled for `sku` to a USB disk, which is erased: only the removable disk
// `disk` (as `usb list` names it) of exactly `confirm_erase` bytes (and of `serial`, when given),
// so that a stale or mistyped id cannot match another disk.
struct UsbWriteRequest {
  std::string disk;
  std::string sku;
  std::uint64_t confirm_erase = 0;
  std::optional<std::string> serial;
  std::optional<std::string> pe_url;  // none: the bundle an earlier prepare staged
  std::optional<std::string> pe_sha256;
  bool allow_unverified = false;
  bool operator==(const UsbWriteRequest&) const = default;
};

// What to back up before the wipe: the items, into a folder the user named (else a volume is
// chosen), and whether an incomplete backup may still go on to the install (prepare decides).
struct BackupRequest {
  std::vector<BackupItem> items;
  std::optional<std::filesystem::path> to;
  bool allow_skips = false;
  bool operator==(const BackupRequest&) const = default;
};

struct PrepareRequest {
  std::optional<std::string> pe_url;
  std::optional<std::string> pe_sha256;  // none: the sidecar's
  bool allow_unverified = false;
  std::optional<BackupRequest> backup;  // first, when asked for
  // Stage only what a real install needs, as the client asks: the bundle from pe_url (or real
  // boot files an earlier staging left), never a pe folder of the working directory, never a
  // placeholder for boot files or a missing image.
  bool production = false;
  // Only say what prepare would do (where the backup goes, whether there is a bundle to
  // stage), changing nothing: for a caller that asks before the user confirms.
  bool check_only = false;
  bool operator==(const PrepareRequest&) const = default;
};

struct InstallRequest {
  bool unattended = true;
  bool confirm_wipe = false;
  // Take back a restart scheduled and a wipe armed, instead (for a caller that stopped an
  // install midway).
  bool cancel = false;
  bool operator==(const InstallRequest&) const = default;
};

// The agent's arguments for each, which its parser reads back as the same request. A text that
// is blank once trimmed is none (a URL is passed trimmed): a catalog's empty field names
// nothing.
std::vector<std::string> to_arguments(const PullRequest& request);
std::vector<std::string> to_arguments(const UsbWriteRequest& request);
std::vector<std::string> to_arguments(const PrepareRequest& request);
std::vector<std::string> to_arguments(const InstallRequest& request);
