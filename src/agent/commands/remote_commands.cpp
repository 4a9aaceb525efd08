#include "agent/commands/remote_commands.hpp"

#include "agent/activity_log.hpp"
#include "agent/commands/image.hpp"
#include "agent/commands/info.hpp"
#include "agent/commands/install.hpp"
#include "agent/commands/prepare.hpp"
#include "agent/commands/status.hpp"
#include "agent/console/acknowledgement.hpp"
#include "agent/editions.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace {

using console::RemoteCommand;

// The payload is read through three rules only: a text is a JSON string, a switch is the JSON
// boolean true (unless a default says otherwise), and anything else is not given.
std::optional<std::string> text_argument(const Json& payload, const char* key) {
  if (!payload.is_object()) return std::nullopt;
  auto found = payload.find(key);
  if (found == payload.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool has_key(const Json& payload, const char* key) {
  return payload.is_object() && payload.contains(key);
}

bool switch_argument(const Json& payload, const char* key) {
  return has_key(payload, key) && payload[key].is_boolean() && payload[key].get<bool>();
}

std::string custom_message(const RemoteCommand& command) {
  return text_argument(command.payload, "message").value_or("noop");
}

// One kind of command: its phrase for the activity log, and how it runs.
struct CommandKind {
  const char* name;
  const char* phrase;
  Result<std::string> (*run)(const RemoteCommand& command);
};

Result<std::string> run_info_command(const RemoteCommand&) {
  if (auto done = run_info(true); !done) return pass_on(done);
  return std::string("info ok");
}

Result<std::string> run_status_command(const RemoteCommand&) {
  if (auto done = run_status(true); !done) return pass_on(done);
  return std::string("status ok");
}

Result<std::string> run_prepare_command(const RemoteCommand& command) {
  const Json& payload = command.payload;
  // "pe_sha256" wins whenever the key is there, even when it is not a text.
  auto checksum = has_key(payload, "pe_sha256") ? text_argument(payload, "pe_sha256")
                                                : text_argument(payload, "sha256");
  PrepareRequest request{text_argument(payload, "pe_url"), checksum,
                         switch_argument(payload, "allow_unverified"), std::nullopt};
  if (has_key(payload, "backup")) {
    auto items = backup_items_from_json(payload["backup"]);
    if (!items) return fail(std::move(items).error().context("invalid backup"));
    request.backup = BackupRequest{std::move(*items), std::nullopt,
                                   switch_argument(payload, "backup_allow_skips")};
    if (auto to = text_argument(payload, "backup_to")) request.backup->to = utf8_path(*to);
  }
  if (auto done = prepare_pe(request); !done) return pass_on(done);
  return std::string("prepare ok");
}

Result<std::string> run_install_command(const RemoteCommand& command) {
  const Json& payload = command.payload;
  InstallRequest request;
  request.unattended = !(has_key(payload, "unattended") && payload["unattended"].is_boolean() &&
                         !payload["unattended"].get<bool>());
  request.confirm_wipe = switch_argument(payload, "confirm_wipe");
  if (auto done = install_reboot(request); !done) return pass_on(done);
  return std::string("install ok");
}

// "connections" is a whole number within the bounds when given; anything else is refused, never
// taken for the default.
Result<int> connections_argument(const Json& payload) {
  if (!has_key(payload, "connections")) return kFewestConnections;
  const Json& value = payload["connections"];
  if (value.is_number_integer() && value.get<std::int64_t>() >= kFewestConnections &&
      value.get<std::int64_t>() <= kMostConnections) {
    return static_cast<int>(value.get<std::int64_t>());
  }
  // A text is not repeated: it could be of any length.
  std::string given = value.is_string() ? "a string" : json_type_phrase(value);
  return fail("invalid connections: expected a whole number from " +
              std::to_string(kFewestConnections) + " to " + std::to_string(kMostConnections) +
              ", got " + given);
}

Result<std::string> run_image_pull_command(const RemoteCommand& command) {
  const Json& payload = command.payload;
  auto connections = connections_argument(payload);
  if (!connections) return pass_on(connections);
  PullRequest pull{text_argument(payload, "sku").value_or("win11-pro-x64"),
                   text_argument(payload, "url"),
                   text_argument(payload, "sha256"),
                   switch_argument(payload, "allow_unverified"),
                   *connections,
                   text_argument(payload, "edition_id")};
  if (pull.edition_id && !is_edition_id(*pull.edition_id))
    return fail("invalid edition_id: " + quote_excerpt(*pull.edition_id));
  if (auto done = pull_image(pull); !done) return pass_on(done);
  return "image_pull ok sku=" + pull.sku;
}

Result<std::string> run_custom_command(const RemoteCommand& command) {
  std::string message = custom_message(command);
  if (auto logged = append_log("custom: " + message); !logged) return pass_on(logged);
  return "custom ok: " + message;
}

// Every kind the console may send; any other is acknowledged as unknown.
constexpr CommandKind kKinds[] = {
    {"info", "正在查看这台电脑", run_info_command},
    {"status", "正在核对进度", run_status_command},
    {"prepare", "正在准备安装", run_prepare_command},
    {"install", "开始安装系统", run_install_command},
    {"image_pull", "开始下载系统", run_image_pull_command},
    {"custom", nullptr, run_custom_command},  // its phrase is its message
};

const CommandKind* kind_of(const RemoteCommand& command) {
  for (const CommandKind& kind : kKinds) {
    if (command.kind == kind.name) return &kind;
  }
  return nullptr;
}

}  // namespace

std::string command_phrase(const RemoteCommand& command) {
  const CommandKind* kind = kind_of(command);
  if (kind == nullptr) return "正在处理一项操作";
  if (kind->phrase != nullptr) return kind->phrase;
  auto message = text_argument(command.payload, "message");
  return message && !message->empty() && *message != "noop" ? *message : "收到一条操作";
}

Result<std::string> run_remote_command(const RemoteCommand& command) {
  if (const CommandKind* kind = kind_of(command)) return kind->run(command);
  return fail("unknown command kind: " + command.kind);
}

Result<void> handle_command(const std::string& base, const AgentConfig& config,
                            const RemoteCommand& command) {
  // A log line that cannot be written fails the command before it runs.
  Result<std::string> outcome = [&]() -> Result<std::string> {
    if (auto logged = append_log("exec command id=" + command.id + " kind=" + command.kind);
        !logged) {
      return pass_on(logged);
    }
    if (auto logged = log_activity(command_phrase(command)); !logged) return pass_on(logged);
    return run_remote_command(command);
  }();
  // The id, the kind and what the payload put in the outcome are the console's: escaped like
  // the log, so that they can neither drive the terminal nor start a line of their own.
  if (outcome) {
    platform::write_stdout(
        one_line("cmd " + command.id + " (" + command.kind + ") => " + *outcome) + "\n");
    return console::ack_command(base, config, command.id, true, *outcome);
  }
  std::string rendering = outcome.error().render();
  platform::write_stderr(
      one_line("cmd " + command.id + " (" + command.kind + ") failed: " + rendering) + "\n");
  // A failed command's acknowledgement may fail too: the loop goes on regardless.
  (void)console::ack_command(base, config, command.id, false, rendering);
  return {};
}
