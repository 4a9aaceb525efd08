#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agent/backup/restore.hpp"
#include "agent/command_requests.hpp"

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
struct Verify {
  std::string sku;
};
struct Inspect {
  std::string path;
  bool json = false;
};
using ImageCommand = std::variant<PullRequest, Verify, Inspect>;
struct Image {
  ImageCommand command;
};
struct UsbList {
  bool json = false;
};
using UsbCommand = std::variant<UsbList, UsbWriteRequest>;
struct Usb {
  UsbCommand command;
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
struct RestoreList {
  bool json = false;
};

using Command =
    std::variant<Info, Register, Heartbeat, Daemon, Image, PrepareRequest, InstallRequest, Usb,
                 Status, Progress, Logs, RestoreList, RestoreRequest>;

struct ParseResult {
  std::optional<Command> command;  // set when a handler is to run
  int exit_status = 0;             // otherwise the status to exit with: 0 help/version, 2 usage
  std::string out;                 // what the parser prints on standard output
  std::string err;                 // ... and on standard error
};

// Parses the process arguments, program path first.
ParseResult parse_command_line(const std::vector<std::string>& args);

}  // namespace cli
