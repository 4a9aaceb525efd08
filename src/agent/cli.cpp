/*
 * Turns the argument list into one typed command, or into the text and exit status of a help
 * request or usage error. A Tree declares the subcommands and ties each option to one of its
 * fields; parse_command_line runs its own checks for unknown subcommands and flags with values,
 * then lets CLI11 parse and fill those fields. After that the help commands and the restore
 * options are dealt with, and parsed_command copies out the struct of the subcommand that was
 * given. Nothing is run or printed here: the caller gets it all in the ParseResult.
 */
#include "agent/cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>

#include "wire/backup_items.hpp"
#include "agent/editions.hpp"
#include "agent/version.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"

namespace cli {
namespace {

constexpr int kUsageError = 2;

// Every option is long-only, may be given once, and a flag never takes a value.
CLI::Option* once(CLI::Option* option) {
  return option->multi_option_policy(CLI::MultiOptionPolicy::Throw)->disable_flag_override();
}

// CLI11 keeps a reference to `target` and writes to it while parsing, so it must outlive the
// parse. `value_name` is the placeholder shown in the help.
template <class T>
CLI::Option* value_option(CLI::App* app, const std::string& name, T& target,
                          const std::string& value_name, const std::string& help) {
  return once(app->add_option(name, target, help)->type_name(value_name));
}

// Counts and seconds are plain decimal digits: "-1" must not wrap around to a huge number.
const CLI::Validator kDigitsOnly(
    [](std::string& value) -> std::string {
      // An empty return value accepts the text. "30" passes; "-1", "1.5", "0x10" and the empty
      // value of "--interval=" do not.
      bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
      return digits ? "" : "expected a non-negative whole number, got '" + value + "'";
    },
    "", "digits");

CLI::Option* flag(CLI::App* app, const std::string& name, bool& target, const std::string& help) {
  return once(app->add_flag(name, target, help));
}

// The usual "help" subcommand: `corvane help image pull` prints the help of `image pull`.
struct HelpCommand {
  // Owned by the parent it was added to; the pointer is kept to ask later whether "help" was
  // given, and with which words.
  CLI::App* app = nullptr;
};

HelpCommand add_help_command(CLI::App* parent) {
  HelpCommand help;
  help.app =
      parent->add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  // The words after "help" name subcommands; they are not parsed as commands themselves.
  help.app->prefix_command();
  // The words are read back with remaining() and looked up by run_help_command.
  return help;
}

// The command tree together with the fields its options write to. CLI11 holds references to these
// members and the --backup validator captures `this`, so a Tree must stay where it was built until
// parsed_command has copied the result out. The App pointers belong to `root` and live as long as
// it does.
struct Tree {
  CLI::App root{std::string(product::kAgentDescription), std::string(kProgramName)};
  CLI::App* info;
  CLI::App* register_;
  CLI::App* heartbeat;
  CLI::App* daemon;
  CLI::App* image;
  CLI::App* pull;
  CLI::App* verify;
  CLI::App* inspect;
  CLI::App* prepare;
  CLI::App* install;
  CLI::App* usb;
  CLI::App* usb_list;
  CLI::App* usb_write;
  CLI::App* restore;
  CLI::App* restore_list;
  CLI::App* status;
  CLI::App* progress;
  CLI::App* logs;
  HelpCommand root_help;
  HelpCommand image_help;
  HelpCommand usb_help;
  HelpCommand restore_help;

  Info info_args;
  Register register_args;
  Daemon daemon_args;
  PullRequest pull_args;
  Verify verify_args;
  Inspect inspect_args;
  PrepareRequest prepare_args;
  // The backup's options, put together into prepare_args.backup once parsed.
  std::string backup_list;
  // Empty until --backup has been given and read; that is how parsed_command tells whether a
  // backup was asked for.
  std::optional<std::vector<BackupItem>> backup_items;
  std::optional<std::string> backup_to;
  bool backup_allow_skips = false;
  InstallRequest install_args;
  UsbList usb_list_args;
  UsbWriteRequest usb_write_args;
  RestoreList restore_list_args;
  RestoreRequest restore_args;
  // Kept as plain text: parse_command_line checks both after the parse, and parsed_command
  // converts them.
  std::string restore_from, restore_items;
  Status status_args;
  Progress progress_args;
  Logs logs_args;

  Tree() {
    root.set_version_flag("-V,--version",
                          std::string(kProgramName) + " " + std::string(kAgentVersion));
    // Exactly one subcommand; with none, parse_command_line turns CLI11's error into the help
    // text.
    root.require_subcommand(1);
    root.formatter(std::make_shared<CLI::Formatter>());
    // A subcommand takes over its parent's formatter when it is added, so the formatter and its
    // width are set before the commands below.
    root.get_formatter()->column_width(30);

    add_machine_commands();
    add_image_commands();
    add_prepare();
    add_install();
    add_usb_commands();
    add_restore_commands();
    add_local_commands();
    // Added last so that it comes at the end of the list in the help, as in the groups that have a
    // help command of their own.
    root_help = add_help_command(&root);
  }

  // Info, register, heartbeat and daemon: this machine and its console.
  void add_machine_commands() {
    info = root.add_subcommand("info", "Collect OS / disk / hardware snapshot");
    flag(info, "--json", info_args.json, "Print the snapshot as JSON");

    register_ =
        root.add_subcommand("register", "Bind this machine to an order and register with console");
    value_option(register_, "--order-code", register_args.order_code, "ORDER_CODE",
                 "The order this machine is bound to, as the console issued it")
        ->required();
    value_option(register_, "--console-url", register_args.console_url, "CONSOLE_URL",
                 "The console to register with (else the one configured)");

    heartbeat = root.add_subcommand(
        "heartbeat", "Push heartbeat + status to console (also pulls & runs pending commands)");

    daemon = root.add_subcommand("daemon", "Keepalive loop: heartbeat + execute remote commands");
    // capture_default_str reads the field's present value for the help, so the default shown is
    // the one the struct was built with.
    value_option(daemon, "--interval", daemon_args.interval, "INTERVAL",
                 "Seconds between heartbeats")
        ->check(kDigitsOnly)
        ->capture_default_str();
  }

  void add_image_commands() {
    image = root.add_subcommand("image", "Image download / verify helpers");
    image->require_subcommand(1);
    pull = image->add_subcommand(
        "pull",
        "Download and verify SKU's image from --url (without one: adopt the image in place, "
        "else leave a placeholder for development)");
    value_option(pull, "--sku", pull_args.sku, "SKU", "The edition, as the catalog names it")
        ->required();
    // The option is kept so that --file can exclude it: an image comes from a URL or from this
    // computer, not both.
    auto* url = value_option(pull, "--url", pull_args.url, "URL", "Where to download the image");
    value_option(pull, "--file", pull_args.file, "PATH",
                 "A Windows image on this computer instead (.wim, .esd, or an install .iso, "
                 "whose install image is taken out)")
        ->excludes(url);
    value_option(pull, "--sha256", pull_args.sha256, "SHA256",
                 "Expected SHA-256 for --url (or publish <url>.sha256), or of the --file");
    value_option(pull, "--edition-id", pull_args.edition_id, "EDITIONID",
                 "The edition the image must hold (else the SKU's own)")
        ->check(CLI::Validator(
            [](std::string& text) {
              // As in the other validators, an empty string accepts the value and any other text
              // is the reason it is refused.
              return is_edition_id(text) ? std::string() : "letters and digits only";
            },
            "EDITIONID"));
    flag(pull, "--allow-unverified", pull_args.allow_unverified,
         "Dev only: allow downloading without a checksum");
    // The digits are checked ahead of the range, so "-1" is answered with the plain message about
    // whole numbers. The limits in the help come from the same constants as the check.
    value_option(pull, "--connections", pull_args.connections, "N",
                 "Connections to download --url over at once (" +
                     std::to_string(kFewestConnections) + " to " +
                     std::to_string(kMostConnections) + ")")
        ->check(kDigitsOnly)
        ->check(CLI::Range(kFewestConnections, kMostConnections))
        ->capture_default_str();
    value_option(pull, "--fit-in", pull_args.fit_in, "BYTES",
                 "The size of the USB disk the image is for: a larger image is refused before "
                 "any byte of it is fetched or copied")
        ->check(kDigitsOnly);
    verify = image->add_subcommand("verify", "Check that SKU's image is in place and not empty");
    value_option(verify, "--sku", verify_args.sku, "SKU", "The edition pulled")->required();
    inspect = image->add_subcommand(
        "inspect",
        "List the editions an image file holds (.wim, .esd, the first .swm, an install .iso)");
    // Without leading dashes the name makes this a positional argument: the file is given as a
    // bare word.
    value_option(inspect, "path", inspect_args.path, "PATH", "The image file")->required();
    flag(inspect, "--json", inspect_args.json, "Print the list as JSON");
    image_help = add_help_command(image);
  }

  void add_prepare() {
    prepare = root.add_subcommand("prepare", "Stage WinPE + job.json + boot-once entry");
    value_option(prepare, "--pe-url", prepare_args.pe_url, "PE_URL",
                 "Optional CDN URL for vessa-pe.zip");
    value_option(prepare, "--pe-sha256", prepare_args.pe_sha256, "PE_SHA256",
                 "Expected SHA-256 for --pe-url (or publish <url>.sha256)");
    flag(prepare, "--allow-unverified", prepare_args.allow_unverified,
         "Dev only: allow downloading PE without a checksum");
    flag(prepare, "--check-only", prepare_args.check_only,
         "Change nothing: say where the backup would go, with the room it needs, and whether "
         "there is a PE bundle to stage");
    flag(prepare, "--production", prepare_args.production,
         "Stage only real files: the bundle of --pe-url (or real boot files staged before), "
         "no pe folder of the working directory, no placeholders");
    // The list is read once, as it is checked: a comma-separated list of known names.
    CLI::Validator read_backup_items(
        [this](std::string& value) -> std::string {
          // A list that does not parse gives its own error as the validator's message. A good one
          // is stored here as a side effect, so nothing has to parse it again; `backup_list` just
          // receives the raw text.
          auto items = parse_backup_items(value);
          if (!items) return items.error().render();
          backup_items = std::move(*items);
          return "";
        },
        "", "backup items");
    // Kept because --backup-to and --backup-allow-skips need it: either one without --backup is a
    // usage error instead of being silently ignored.
    auto* backup = value_option(prepare, "--backup", backup_list, "ITEMS",
                                "First back up desktop,documents,downloads,favorites,drivers "
                                "(any of them) to a disk the install leaves alone")
                       ->check(read_backup_items);
    value_option(prepare, "--backup-to", backup_to, "DIR",
                 "Back up into DIR (else the volume outside disk 0 with the most room)")
        ->needs(backup);
    flag(prepare, "--backup-allow-skips", backup_allow_skips,
         "Go on when the backup had to skip files or folders (else prepare fails)")
        ->needs(backup);
  }

  void add_install() {
    install = root.add_subcommand("install", "Reboot into WinPE to apply image");
    // Already true by default: giving it changes nothing.
    flag(install, "--unattended", install_args.unattended,
         "WinPE installs without asking (the default: changes nothing)");
    // Kept for --cancel, which excludes it: one command line cannot both allow the wipe and take
    // it back.
    auto* confirm = flag(install, "--confirm-wipe", install_args.confirm_wipe,
                         "DANGER: allow PE to wipe disk 0 and apply image");
    flag(install, "--cancel", install_args.cancel,
         "Take back a scheduled restart and disarm the wipe (shutdown /a)")
        ->excludes(confirm);
  }

  void add_usb_commands() {
    usb = root.add_subcommand("usb", "Write the pulled edition to a USB disk that starts WinPE");
    usb->require_subcommand(1);
    usb_list = usb->add_subcommand(
        "list", "List the removable USB, SD and MMC disks a write may erase (and why others not)");
    flag(usb_list, "--json", usb_list_args.json, "Print the list as JSON");
    usb_write = usb->add_subcommand(
        "write",
        "ERASES the disk: writes WinPE, the job and SKU's pulled image (split when over 4 GiB), "
        "then reads it all back");
    value_option(usb_write, "--disk", usb_write_args.disk, "ID", "The disk, as usb list names it")
        ->required();
    value_option(usb_write, "--sku", usb_write_args.sku, "SKU", "The edition pulled")->required();
    // Required along with --disk, so a write does not parse unless the caller states both which
    // disk is meant and how large it is.
    value_option(usb_write, "--confirm-erase", usb_write_args.confirm_erase, "SIZE",
                 "The disk's size in bytes, as usb list shows it: any other disk is refused")
        ->check(kDigitsOnly)
        ->required();
    value_option(usb_write, "--serial", usb_write_args.serial, "SERIAL",
                 "The disk's serial, as usb list shows it: any other disk is refused");
    value_option(usb_write, "--pe-url", usb_write_args.pe_url, "PE_URL",
                 "The PE bundle (else the one an earlier prepare staged)");
    value_option(usb_write, "--pe-sha256", usb_write_args.pe_sha256, "PE_SHA256",
                 "Expected SHA-256 for --pe-url (or publish <url>.sha256)");
    flag(usb_write, "--allow-unverified", usb_write_args.allow_unverified,
         "Dev only: allow downloading PE without a checksum");
    usb_help = add_help_command(usb);
  }

  void add_restore_commands() {
    restore = root.add_subcommand(
        "restore",
        "Bring a backup made before a reinstall back: each file of its items to this user's "
        "folder of its kind, checked against its manifest, never over a file already there");
    // Restore works by itself or through a subcommand, so none is required. For the same reason
    // --from is not marked as required, which would break `restore list`; parse_command_line asks
    // for it once it knows that no list was wanted.
    restore->require_subcommand(0, 1);
    value_option(restore, "--from", restore_from, "DIR",
                 "The backup's folder (as restore list shows it)");
    // No validator is attached here: parse_command_line parses the list after CLI11 is done and
    // words the error itself.
    value_option(restore, "--items", restore_items, "ITEMS",
                 "Only these items (desktop,documents,downloads,favorites; else all it holds)");
    flag(restore, "--dry-run", restore_args.dry_run, "Say what would be restored; change nothing");
    flag(restore, "--other-computer", restore_args.other_computer,
         "Restore a backup that another computer made");
    flag(restore, "--dismiss", restore_args.dismiss,
         "Restore nothing: the client stops offering this backup");
    restore_list = restore->add_subcommand(
        "list",
        "List the backups on this computer's volumes: when, whose, what, and whether whole");
    flag(restore_list, "--json", restore_list_args.json, "Print the list as JSON");
    restore_help = add_help_command(restore);
  }

  // Status, progress and logs.
  void add_local_commands() {
    status = root.add_subcommand("status", "Show local job status");
    flag(status, "--json", status_args.json, "Print the job state as JSON");

    progress = root.add_subcommand(
        "progress", "Report phase/progress to console (also usable from PE scripts)");
    value_option(progress, "--phase", progress_args.phase, "PHASE", "The phase to report")
        ->required();
    value_option(progress, "--message", progress_args.message, "MESSAGE",
                 "What the phase is doing, in a line");
    value_option(progress, "--percent", progress_args.percent, "PERCENT",
                 "How far the phase is, 0 to 100")
        ->check(kDigitsOnly);
    // The default shown in the help is what progress_args holds when the tree is built.
    value_option(progress, "--source", progress_args.source, "SOURCE",
                 "Who reports it (WinPE's scripts say pe)")
        ->capture_default_str();

    logs = root.add_subcommand("logs", "Tail local agent log");
    value_option(logs, "--lines", logs_args.lines, "LINES", "How many of the last lines")
        ->check(kDigitsOnly)
        ->capture_default_str();
  }

  // Call it after a successful parse, once the help commands and the restore options have been
  // handled. Since the root requires a subcommand, the last return is reached for logs alone; a
  // help command that slipped through would come out as one of these commands.
  Command parsed_command() const {
    if (info->parsed()) return info_args;
    if (register_->parsed()) return register_args;
    if (heartbeat->parsed()) return Heartbeat{};
    if (daemon->parsed()) return daemon_args;
    // With pull and inspect ruled out, verify is the one left, because image requires a subcommand
    // and its help has been answered before.
    if (image->parsed())
      return Image{pull->parsed()      ? ImageCommand(pull_args)
                   : inspect->parsed() ? ImageCommand(inspect_args)
                                       : ImageCommand(verify_args)};
    if (prepare->parsed()) {
      PrepareRequest request = prepare_args;
      // Without --backup the request's own backup field is left as it was. Otherwise the item
      // list, the folder and the skip flag, which were parsed into separate fields, are put
      // together here.
      if (backup_items) {
        request.backup = BackupRequest{*backup_items, std::nullopt, backup_allow_skips};
        // Left empty without --backup-to, which leaves the choice of the volume to the code that
        // makes the backup.
        if (backup_to) request.backup->to = utf8_path(*backup_to);
      }
      return request;
    }
    if (install->parsed()) return install_args;
    if (usb->parsed())
      return Usb{usb_list->parsed() ? UsbCommand(usb_list_args) : UsbCommand(usb_write_args)};
    if (restore->parsed()) {
      if (restore_list->parsed()) return restore_list_args;
      RestoreRequest request = restore_args;
      request.from = utf8_path(restore_from);
      // Taken without a check because parse_command_line has already parsed the same text and
      // returned on failure. An empty text leaves the list empty, which stands for every item in
      // the backup.
      if (!restore_items.empty()) request.items = *parse_backup_items(restore_items);
      return request;
    }
    if (status->parsed()) return status_args;
    if (progress->parsed()) return progress_args;
    return logs_args;
  }
};

ParseResult usage_error(std::string message) {
  return {std::nullopt, kUsageError, "", std::move(message)};
}

// The help of `app`, its usage line naming the whole path ("corvane image").
std::string help_text(const CLI::App* app) {
  // Walks up to the root and puts each parent's name in front: "pull" becomes "image pull", then
  // gets the program's name before it.
  std::string name = app->get_name();
  for (const CLI::App* parent = app->get_parent(); parent != nullptr;
       parent = parent->get_parent()) {
    name = parent->get_name() + " " + name;
  }
  // The formatter is asked directly, since App::help would hand over to a subcommand that was
  // parsed, such as "help" itself.
  return app->get_formatter()->make_help(app, name, CLI::AppFormatMode::Normal);
}

// The filter that accepts everything is needed: without one, get_subcommands gives just the
// subcommands that were parsed, and this is also used before the parse. The name has to match
// exactly.
CLI::App* find_subcommand(CLI::App* app, const std::string& name) {
  for (CLI::App* sub : app->get_subcommands([](CLI::App*) { return true; })) {
    if (sub->get_name() == name) return sub;
  }
  return nullptr;
}

// A flag takes no value: "--json=true" is a usage error, not a roundabout "--json".
std::optional<ParseResult> flag_with_value(CLI::App* root, const std::vector<std::string>& args) {
  // Grows into a list of the whole tree, parents before their children. The loop goes by index
  // because push_back may move the elements and would leave an iterator dangling.
  std::vector<const CLI::App*> apps{root};
  for (std::size_t i = 0; i < apps.size(); ++i) {
    for (const CLI::App* sub : apps[i]->get_subcommands([](const CLI::App*) { return true; }))
      apps.push_back(sub);
  }
  // Starts at 1 to pass over the program's path.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::size_t equals = arg.find('=');
    if (!arg.starts_with("--") || equals == std::string::npos) continue;
    // "--json=true" has its '=' at 6, which gives the name "json" and, for the message, the value
    // "true".
    std::string name = arg.substr(2, equals - 2);
    for (const CLI::App* app : apps) {
      // The name is looked up in the whole tree, not just in the command being used. A long name
      // that is a flag in one command therefore cannot take "=value" in another, so do not reuse a
      // flag's name for an option with a value.
      const CLI::Option* option = app->get_option_no_throw("--" + name);
      // A minimum of zero expected values is what tells a flag from an option that needs one.
      if (option != nullptr && option->get_expected_min() == 0) {
        return usage_error("error: unexpected value '" + arg.substr(equals + 1) + "' for '--" +
                           name + "' found; no more were expected\n");
      }
    }
  }
  return std::nullopt;
}

// The first word after a command that wants a subcommand must name one. CLI11 would call it
// an unexpected argument; say what is wrong instead.
std::optional<ParseResult> unknown_subcommand(CLI::App* app, const std::vector<std::string>& args,
                                              std::size_t index) {
  // With no word here, or an option such as --version first, there is nothing to name and CLI11
  // decides. An empty argument does count as a word and is reported as unknown.
  if (index >= args.size() || (!args[index].empty() && args[index].front() == '-'))
    return std::nullopt;
  CLI::App* sub = find_subcommand(app, args[index]);
  if (sub == nullptr) {
    return usage_error("error: unrecognized subcommand '" + args[index] + "'\n\n" + help_text(app));
  }
  // For `image pul` the root knows "image", which requires a subcommand, so "pul" is looked up
  // next and reported with image's help. Words after restore or help are not followed, as neither
  // requires a subcommand.
  if (sub->get_require_subcommand_min() > 0) return unknown_subcommand(sub, args, index + 1);
  return std::nullopt;
}

// Prints the help that `help a b` asks for, starting at `from`.
ParseResult run_help_command(CLI::App* from, const std::vector<std::string>& path) {
  // Goes down one level per word, so `help image pull` ends at pull. Without words the help is
  // that of `from`; an unknown word shows the help of the level reached so far.
  CLI::App* target = from;
  for (const auto& name : path) {
    CLI::App* next = find_subcommand(target, name);
    if (next == nullptr) {
      return usage_error("error: unrecognized subcommand '" + name + "'\n\n" + help_text(target));
    }
    target = next;
  }
  return {std::nullopt, 0, help_text(target), ""};
}

}  // namespace

ParseResult parse_command_line(const std::vector<std::string>& args) {
  // Done first, because the messages further down repeat arguments in their text.
  if (!std::all_of(args.begin(), args.end(),
                   [](const std::string& arg) { return is_valid_utf8(arg); })) {
    return usage_error("error: invalid UTF-8 was detected in one or more arguments\n");
  }
  Tree tree;
  // Both checks look at the raw arguments and come before the parse, so that their wording is used
  // instead of CLI11's for the same mistakes.
  if (auto unknown = unknown_subcommand(&tree.root, args, 1)) return *unknown;
  if (auto misused = flag_with_value(&tree.root, args)) return *misused;
  // CLI11 takes the arguments without the program path, last one first. It reads "--name="
  // as "--name" and takes the next argument as the value; spelled apart, the value is empty.
  std::vector<std::string> reversed;
  // The index is tested and then lowered, so with four arguments the body sees 3, 2 and 1 and
  // leaves out the program's path at 0.
  for (std::size_t i = args.size(); i-- > 1;) {
    const std::string& arg = args[i];
    // Matches a long option whose first '=' is also its last character: "--sku=" is split, while
    // "--url=a=" has a value and stays whole.
    if (arg.starts_with("--") && arg.size() > 3 && arg.ends_with('=') &&
        arg.find('=') == arg.size() - 1) {
      // The value goes in before the name, because the list is read from its end: CLI11 then meets
      // "--sku" first and the empty string as its value.
      reversed.push_back("");
      reversed.push_back(arg.substr(0, arg.size() - 1));
    } else {
      reversed.push_back(arg);
    }
  }

  try {
    // CLI11 throws for --help and --version as well, so those requests also end up in the handler
    // below.
    tree.root.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // A command that needs a subcommand and got none shows its help, as an error.
    if (!tree.root.remaining().empty()) {
      // A leftover word is reported in preference to the error that CLI11 raised.
      return usage_error("error: unexpected argument '" + tree.root.remaining().front() +
                         "' found\n\nFor more information, try '--help'.\n");
    }
    // CLI11 raises the same error for a missing required option. The help is shown just where no
    // subcommand was chosen; `image pull` without --sku falls through to CLI11's own message.
    // Restore is not in the list because it can do without a subcommand.
    if (error.get_name() == "RequiredError") {
      for (CLI::App* parent : {tree.image, tree.usb}) {
        if (parent->parsed() && parent->get_subcommands().empty())
          return usage_error(help_text(parent));
      }
      if (tree.root.get_subcommands().empty()) return usage_error(help_text(&tree.root));
    }
    std::ostringstream out, err;
    // exit writes help and version text to `out` and returns 0, and writes errors to `err`. Its
    // various error codes are folded into the one status for usage errors.
    int status = tree.root.exit(error, out, err);
    return {std::nullopt, status == 0 ? 0 : kUsageError, out.str(), err.str()};
  }
  // The help commands are answered before parsed_command is reached, which has no case for them:
  // `image help`, for example, would come out as verify.
  if (tree.root_help.app->parsed())
    return run_help_command(&tree.root, tree.root_help.app->remaining());
  if (tree.image_help.app->parsed())
    return run_help_command(tree.image, tree.image_help.app->remaining());
  if (tree.usb_help.app->parsed())
    return run_help_command(tree.usb, tree.usb_help.app->remaining());
  if (tree.restore_help.app->parsed())
    return run_help_command(tree.restore, tree.restore_help.app->remaining());
  // Checked here rather than by CLI11, since `restore list` has to work without --from.
  if (tree.restore->parsed() && !tree.restore_list->parsed()) {
    if (tree.restore_from.empty())
      return usage_error("error: restore needs --from DIR (or: restore list)\n\n" +
                         help_text(tree.restore));
    if (!tree.restore_items.empty()) {
      // Parsed for its error alone; the result is dropped and parsed_command parses the text once
      // more, relying on this check.
      auto items = parse_backup_items(tree.restore_items);
      if (!items) return usage_error("error: --items: " + items.error().render() + "\n");
    }
  }
  return {tree.parsed_command(), 0, "", ""};
}

}  // namespace cli
