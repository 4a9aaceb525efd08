#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "wire/backup_items.hpp"

// The commands a console may queue for the agent, and each kind's payload as the agent reads
// it: a console checks a payload with the same reader before it queues it.
namespace wire {

enum class CommandKind { Info, Status, Prepare, Install, ImagePull, Custom };
struct CommandKindName {
  CommandKind kind;
  std::string_view name;
};
inline constexpr std::array<CommandKindName, 6> kCommandKinds = {{
    {CommandKind::Info, "info"},
    {CommandKind::Status, "status"},
    {CommandKind::Prepare, "prepare"},
    {CommandKind::Install, "install"},
    {CommandKind::ImagePull, "image_pull"},
    {CommandKind::Custom, "custom"},
}};
std::string_view wire_name(CommandKind kind);
std::optional<CommandKind> command_kind_from(std::string_view name);

// How many connections a download may use at once.
inline constexpr int kFewestConnections = 1;
inline constexpr int kMostConnections = 16;

// An EDITIONID as image metadata spells them: 1 to 64 ASCII letters and digits.
bool is_edition_id(std::string_view text);

// A payload is read through three rules only: a text is a JSON string, a switch is the JSON
// boolean true (unless a default says otherwise), and anything else is not given. A value that
// could do harm taken for its default (a number out of bounds, a list of unknown items) fails.
struct ImagePullPayload {
  std::string sku = "win11-pro-x64";
  std::optional<std::string> url;
  std::optional<std::string> sha256;
  bool allow_unverified = false;
  int connections = kFewestConnections;   // a whole number within the bounds when given
  std::optional<std::string> edition_id;  // is_edition_id when given
  bool operator==(const ImagePullPayload&) const = default;
};
Result<ImagePullPayload> read_image_pull_payload(const Json& payload);

struct PreparePayload {
  std::optional<std::string> pe_url;
  std::optional<std::string> pe_sha256;  // "pe_sha256", else "sha256"; the first whenever given
  bool allow_unverified = false;
  std::optional<std::vector<BackupItem>> backup;
  std::optional<std::string> backup_to;
  bool backup_allow_skips = false;
  bool operator==(const PreparePayload&) const = default;
};
Result<PreparePayload> read_prepare_payload(const Json& payload);

struct InstallPayload {
  bool unattended = true;  // false only for the boolean false
  bool confirm_wipe = false;
  bool operator==(const InstallPayload&) const = default;
};
InstallPayload read_install_payload(const Json& payload);

struct CustomPayload {
  std::string message = "noop";
  bool operator==(const CustomPayload&) const = default;
};
CustomPayload read_custom_payload(const Json& payload);

// Whether the agent takes a command of `kind` with `payload`: the reason when it would not.
Result<void> check_command(std::string_view kind, const Json& payload);

}  // namespace wire
