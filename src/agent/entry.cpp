#include "agent/entry.hpp"

#include "agent/commands/daemon.hpp"
#include "agent/commands/heartbeat.hpp"
#include "agent/commands/image.hpp"
#include "agent/commands/info.hpp"
#include "agent/commands/inspect.hpp"
#include "agent/commands/install.hpp"
#include "agent/commands/logs.hpp"
#include "agent/commands/prepare.hpp"
#include "agent/commands/progress.hpp"
#include "agent/commands/register.hpp"
#include "agent/backup/restore.hpp"
#include "agent/commands/restore.hpp"
#include "agent/commands/status.hpp"
#include "agent/commands/usb.hpp"
#include "agent/paths.hpp"
#include "agent/report.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

// Somebody double-clicked the agent: tell them where the real program is.
void show_guidance() {
  platform::write_stdout(
      "这是Tarvik重装的命令行组件，由「Tarvik一键重装」(tarvik-desk.exe) "
      "调用，一般不需要直接运行。\n"
      "图形界面请运行同目录下的 tarvik-desk.exe。\n"
      "\n"
      "按回车键退出…");
  platform::wait_for_line_on_stdin();
}

// An error in the report is cut here: small whatever a console or a server sent.
constexpr std::size_t kLongestReportedError = 2000;

// Prints an error on standard error, and puts it in the run's report.
void report_error(const std::string& text) {
  platform::write_stderr(text);
  add_to_report("error", quote_excerpt(text, kLongestReportedError));
}

}  // namespace

// Whether the command only reads what it is given: it then makes nothing of the agent's own
// (image inspect of a file a user names must leave no folders behind, wherever it runs).
bool only_reads(const cli::Command& command) {
  const auto* image = std::get_if<cli::Image>(&command);
  return image != nullptr && std::holds_alternative<cli::Inspect>(image->command);
}

Result<void> run_command(const cli::Command& command) {
  return std::visit(
      Overloaded{
          [](const cli::Info& c) { return run_info(c.json); },
          [](const cli::Register& c) { return run_register(c.order_code, c.console_url); },
          [](const cli::Heartbeat&) { return send_heartbeat(); },
          [](const cli::Daemon& c) { return run_daemon(c.interval); },
          [](const cli::Image& c) {
            return std::visit(
                Overloaded{[](const PullRequest& pull) { return pull_image(pull); },
                           [](const cli::Verify& verify) { return verify_image(verify.sku); },
                           [](const cli::Inspect& inspect) {
                             return inspect_image(utf8_path(inspect.path), inspect.json);
                           }},
                c.command);
          },
          [](const PrepareRequest& c) { return prepare_pe(c); },
          [](const InstallRequest& c) { return install_reboot(c); },
          [](const cli::Usb& c) {
            return std::visit(
                Overloaded{[](const cli::UsbList& list) { return list_usb_disks(list.json); },
                           [](const UsbWriteRequest& write) { return write_usb_disk(write); }},
                c.command);
          },
          [](const cli::Status& c) { return run_status(c.json); },
          [](const cli::Progress& c) {
            return report_progress(c.phase, c.message, c.percent, c.source);
          },
          [](const cli::Logs& c) { return run_logs(c.lines); },
          [](const cli::RestoreList& c) { return list_backups(c.json); },
          [](const RestoreRequest& c) { return run_restore(c); },
      },
      command);
}

int run_agent(const std::vector<std::string>& args) {
  // Chosen by the count of arguments, not their content: "" alone is a usage error.
  if (args.size() < 2) {
    show_guidance();
    return 0;
  }
  cli::ParseResult parsed = cli::parse_command_line(args);
  // A usage error quotes the argument it stumbled on, which a script may have taken from
  // anywhere.
  platform::write_stdout(printable_lines(parsed.out));
  if (!parsed.command) {
    if (!parsed.err.empty()) report_error(printable_lines(parsed.err));
    return parsed.exit_status;
  }

  Result<void> outcome;
  if (auto dir =
          only_reads(*parsed.command) ? Result<std::filesystem::path>() : paths::ensure_data_dir();
      !dir) {
    outcome = pass_on(dir);
  } else {
    outcome = run_command(*parsed.command);
  }
  if (!outcome) {
    // What the caller can do about it depends on its kind: said before the error itself.
    const Error& error = outcome.error();
    if (auto kind = error_kind_name(error.kind())) add_to_report("failure", std::string(*kind));
    if (error.shortage()) add_to_report("shortage", shortage_json(*error.shortage()));
    // The chain may quote a console, a server or a script: no terminal controls.
    report_error("error: " + printable_lines(error.render()) + "\n");
    return 1;
  }
  return 0;
}
