#pragma once

#include <optional>
#include <string>

#include "agent/artifact/download.hpp"
#include "agent/backup/backup.hpp"

// What each command that changes the machine is asked, the same whichever door it came in by:
// the command line (cli.cpp) or the console's commands (remote_commands.cpp). Both hold it to
// the same bounds (the connections: download.hpp).

struct PullRequest {
  std::string sku;
  std::optional<std::string> url;     // none: an image in place, else a placeholder
  std::optional<std::string> sha256;  // none: the sidecar's
  bool allow_unverified = false;
  int connections = kFewestConnections;
  std::optional<std::string> edition_id;  // the EDITIONID the image must hold, else the SKU's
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
};

struct InstallRequest {
  bool unattended = true;
  bool confirm_wipe = false;
  // Take back a restart scheduled and a wipe armed, instead (for a caller that stopped an
  // install midway).
  bool cancel = false;
};
