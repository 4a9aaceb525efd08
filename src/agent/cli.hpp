#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The command tree of corvane and its parser. Parsing is pure: it returns what to run, or the
// text the parser wants printed and the status to exit with.
namespace cli {

struct Info {
  bool json = false;
};
struct Register {
  std::string order_code;
  std::optional<std::string> console_url;
};
struct Heartbeat {};
struct Daemon {
  std::uint64_t interval = 10;
};
struct Pull {
  std::string sku;
  std::optional<std::string> url;
  std::optional<std::string> sha256;
  bool allow_unverified = false;
  int connections = 1;  // 1 to 16
};
struct Verify {
  std::string sku;
};
using ImageCommand = std::variant<Pull, Verify>;
struct Image {
  ImageCommand command;
};
struct Prepare {
  std::optional<std::string> pe_url;
  std::optional<std::string> pe_sha256;
  bool allow_unverified = false;
  std::optional<std::string> backup;     // "desktop,documents,...", checked by the parser
  std::optional<std::string> backup_to;  // only with backup
  bool backup_allow_skips = false;       // only with backup
};
struct Install {
  bool unattended = true;
  bool confirm_wipe = false;
};
struct Status {
  bool json = false;
};
struct Progress {
  std::string phase;
  std::optional<std::string> message;
  std::optional<std::uint32_t> percent;
  std::string source = "agent";
};
struct Logs {
  std::size_t lines = 50;
};

using Command = std::variant<Info, Register, Heartbeat, Daemon, Image, Prepare, Install, Status,
                             Progress, Logs>;

struct ParseResult {
  std::optional<Command> command;  // set when a handler is to run
  int exit_status = 0;             // otherwise the status to exit with: 0 help/version, 2 usage
  std::string out;                 // what the parser prints on standard output
  std::string err;                 // ... and on standard error
};

// Parses the process arguments, program path first.
ParseResult parse_command_line(const std::vector<std::string>& args);

}  // namespace cli
