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
#include "wire/command_payloads.hpp"

namespace {

using wire::RemoteCommand;

// One kind of command: its phrase for the activity log, and how it runs.
struct CommandKind {
  wire::CommandKind kind;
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
  auto payload = wire::read_prepare_payload(command.payload);
  if (!payload) return pass_on(payload);
  PrepareRequest request{payload->pe_url, payload->pe_sha256, payload->allow_unverified,
                         std::nullopt};
  if (payload->backup) {
    request.backup = BackupRequest{*payload->backup, std::nullopt, payload->backup_allow_skips};
    if (payload->backup_to) request.backup->to = utf8_path(*payload->backup_to);
  }
  if (auto done = prepare_pe(request); !done) return pass_on(done);
  return std::string("prepare ok");
}

Result<std::string> run_install_command(const RemoteCommand& command) {
  wire::InstallPayload payload = wire::read_install_payload(command.payload);
  InstallRequest request;
  request.unattended = payload.unattended;
  request.confirm_wipe = payload.confirm_wipe;
  if (auto done = install_reboot(request); !done) return pass_on(done);
  return std::string("install ok");
}

Result<std::string> run_image_pull_command(const RemoteCommand& command) {
  auto payload = wire::read_image_pull_payload(command.payload);
  if (!payload) return pass_on(payload);
  PullRequest pull{payload->sku,         payload->url,
                   payload->sha256,      payload->allow_unverified,
                   payload->connections, payload->edition_id};
  if (auto done = pull_image(pull); !done) return pass_on(done);
  return "image_pull ok sku=" + pull.sku;
}

Result<std::string> run_custom_command(const RemoteCommand& command) {
  std::string message = wire::read_custom_payload(command.payload).message;
  if (auto logged = append_log("custom: " + message); !logged) return pass_on(logged);
  return "custom ok: " + message;
}

// Every kind the console may send; any other is acknowledged as unknown.
constexpr CommandKind kKinds[] = {
    {wire::CommandKind::Info, "正在查看这台电脑", run_info_command},
    {wire::CommandKind::Status, "正在核对进度", run_status_command},
    {wire::CommandKind::Prepare, "正在准备安装", run_prepare_command},
    {wire::CommandKind::Install, "开始安装系统", run_install_command},
    {wire::CommandKind::ImagePull, "开始下载系统", run_image_pull_command},
    {wire::CommandKind::Custom, nullptr, run_custom_command},  // its phrase is its message
};

const CommandKind* kind_of(const RemoteCommand& command) {
  auto known = wire::command_kind_from(command.kind);
  for (const CommandKind& kind : kKinds) {
    if (known == kind.kind) return &kind;
  }
  return nullptr;
}

}  // namespace

std::string command_phrase(const RemoteCommand& command) {
  const CommandKind* kind = kind_of(command);
  if (kind == nullptr) return "正在处理一项操作";
  if (kind->phrase != nullptr) return kind->phrase;
  std::string message = wire::read_custom_payload(command.payload).message;
  return !message.empty() && message != "noop" ? message : "收到一条操作";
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
