#pragma once

#include <optional>
#include <string>

#include "agent/backup/backup.hpp"
#include "agent/command_requests.hpp"

// What each command that changes the machine is asked, the same whichever door it came in by:
// the command line (cli.cpp) or the console's commands (remote_commands.cpp). Both hold it to
// the same bounds. The ones the desktop client asks for too are in command_requests.hpp.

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
