/*
 * Checks the command line parser by what it gives back: a command or none, an exit status, and the
 * texts for standard output and standard error. Every test goes through parse, which supplies the
 * program name, and most then use parsed_as to unwrap the command they expect. One test runs the
 * other way as well, turning request structs into arguments and comparing what parses back with
 * the struct it began from. The last one reads the help text itself and relies on its column
 * layout.
 */
#include "agent/cli.hpp"

#include <gtest/gtest.h>

namespace {

cli::ParseResult parse(std::vector<std::string> args) {
  // The parser gets the whole vector with the program name first: {"logs", "-h"} reaches it as
  // {"corvane", "logs", "-h"}. The vector is taken by value, so the caller's table row stays
  // unchanged and can still be printed when an expectation fails.
  args.insert(args.begin(), "corvane");
  return cli::parse_command_line(args);
}

// Unwraps the command as the alternative T. A refused command line records two failures, the
// parser's own error text and then the general one; a line that parsed as a different command
// records the second alone. Neither ends the test: the caller goes on with a default T, so a
// single bad line may bring further failures after it, and the first one is the one to read.
template <class T>
T parsed_as(std::vector<std::string> args) {
  auto result = parse(args);
  EXPECT_TRUE(result.command) << result.err;
  // The test for a command comes first because the variant may be looked into only when there is
  // one.
  if (!result.command || !std::holds_alternative<T>(*result.command)) {
    ADD_FAILURE() << "parsed as another command";
    return T{};
  }
  return std::get<T>(*result.command);
}

TEST(Cli, DefaultsReachTheHandlers) {
  // Unattended is on without its flag, while the consent to wipe is off until --confirm-wipe is
  // given: a bare install must not carry it.
  auto install = parsed_as<InstallRequest>({"install"});
  EXPECT_TRUE(install.unattended);
  EXPECT_FALSE(install.confirm_wipe);
  EXPECT_TRUE(
      parsed_as<InstallRequest>({"install", "--unattended", "--confirm-wipe"}).confirm_wipe);
  EXPECT_EQ(parsed_as<cli::Daemon>({"daemon"}).interval, 10u);
  EXPECT_EQ(parsed_as<cli::Logs>({"logs"}).lines, 50u);
  auto progress = parsed_as<cli::Progress>({"progress", "--phase", "x"});
  EXPECT_EQ(progress.source, "agent");
  // Absent is kept apart from 0 and from an empty text, so a percent that was not given cannot be
  // mistaken for the start of the work.
  EXPECT_EQ(progress.percent, std::nullopt);
  EXPECT_EQ(progress.message, std::nullopt);
  auto prepare = parsed_as<PrepareRequest>({"prepare"});
  EXPECT_EQ(prepare.pe_url, std::nullopt);
  EXPECT_FALSE(prepare.allow_unverified);
  EXPECT_FALSE(parsed_as<cli::Status>({"status"}).json);
}

TEST(Cli, ValuesInBothForms) {
  // One option is joined with "=" and the other spaced within the same command, so the two forms
  // must also work side by side.
  auto registration =
      parsed_as<cli::Register>({"register", "--order-code=A-1", "--console-url", "http://c/"});
  EXPECT_EQ(registration.order_code, "A-1");
  EXPECT_EQ(registration.console_url, "http://c/");
  // 4294967295 is 2^32 - 1, the largest 32-bit unsigned value: the parser limits the percent by
  // its type and not at 100.
  auto progress = parsed_as<cli::Progress>({"progress", "--phase", "WinPE", "--percent",
                                            "4294967295", "--message=正在写入", "--source", "pe"});
  EXPECT_EQ(progress.phase, "WinPE");
  EXPECT_EQ(progress.percent, 4294967295u);
  EXPECT_EQ(progress.message, "正在写入");
  EXPECT_EQ(progress.source, "pe");
  // Zero is a valid interval to the parser; the negative one is among the refused lines further
  // down.
  EXPECT_EQ(parsed_as<cli::Daemon>({"daemon", "--interval", "0"}).interval, 0u);
}

// An empty value after "=" is the empty value, never the next argument.
TEST(Cli, EmptyValueAfterEquals) {
  auto registration =
      parsed_as<cli::Register>({"register", "--order-code=", "--console-url=http://c"});
  EXPECT_EQ(registration.order_code, "");
  EXPECT_EQ(registration.console_url, "http://c");
  // An option follows the empty message on purpose. If the empty value were taken for a missing
  // one, "--source" would become the message and "pe" would be left over as a stray argument.
  auto progress =
      parsed_as<cli::Progress>({"progress", "--phase=idle", "--message=", "--source", "pe"});
  EXPECT_EQ(progress.message, "");
  EXPECT_EQ(progress.source, "pe");
  // Here nothing follows, so a parser that went looking for the next argument would refuse the
  // line.
  auto last = parsed_as<cli::Progress>({"progress", "--phase", "idle", "--message="});
  EXPECT_EQ(last.message, "");
  // In the spaced form an empty argument is a value too, not a missing one.
  auto spaced = parsed_as<cli::Progress>({"progress", "--phase", "idle", "--message", ""});
  EXPECT_EQ(spaced.message, "");
}

TEST(Cli, ImageSubcommands) {
  // The subcommand sits in a variant inside Image, so it is unwrapped twice: parsed_as checks the
  // command, and std::get throws if the subcommand is another one.
  auto pull = std::get<PullRequest>(
      parsed_as<cli::Image>({"image", "pull", "--sku", "win11-pro-x64", "--url", "http://x/a.wim",
                             "--sha256", "AB", "--allow-unverified"})
          .command);
  EXPECT_EQ(pull.sku, "win11-pro-x64");
  EXPECT_EQ(pull.url, "http://x/a.wim");
  // Two characters are no SHA-256, yet they arrive as typed: the parser checks neither the length
  // nor the case.
  EXPECT_EQ(pull.sha256, "AB");
  EXPECT_TRUE(pull.allow_unverified);
  EXPECT_EQ(pull.connections, 1) << "one connection unless asked";
  // 1 and 16 are the ends of the accepted range; 0 and 17 are refused in the usage error table.
  for (int connections : {1, 8, 16}) {
    auto many =
        std::get<PullRequest>(parsed_as<cli::Image>({"image", "pull", "--sku", "s", "--connections",
                                                     std::to_string(connections)})
                                  .command);
    EXPECT_EQ(many.connections, connections);
  }
  auto verify =
      std::get<cli::Verify>(parsed_as<cli::Image>({"image", "verify", "--sku", "s"}).command);
  EXPECT_EQ(verify.sku, "s");
}

TEST(Cli, UsageErrorsExitWithTwo) {
  // Many rows sit just beyond something accepted elsewhere. 4294967297 is 2^32 + 1: cut to 32 bits
  // before the range check it would become 1 and pass. An empty value is fine for a message but
  // not for a number, so "--percent=" and "--interval=" are refused. An option given twice is an
  // error rather than the last one winning, and the byte \xff can never occur in UTF-8.
  const std::vector<std::vector<std::string>> rejected = {
      {""},
      {"nope"},
      {"image"},
      {"image", "nope"},
      {"register"},
      {"image", "pull"},
      {"progress", "--phase", "idle", "--percent", "-1"},
      {"progress", "--phase", "idle", "--percent", "1.5"},
      {"daemon", "--interval", "-3"},
      {"logs", "--lines", "many"},
      {"status", "--json", "--json"},
      {"progress", "--phase", "a", "--phase", "b"},
      {"install", "--confirm-wipe=yes"},
      {"info", "extra"},
      {"status", "-j"},
      {"register", "--order-code", "\xff"},
      {"progress", "--phase", "idle", "--percent=", "--source", "1"},
      {"daemon", "--interval="},
      {"image", "pull", "--sku", "s", "--connections", "0"},
      {"image", "pull", "--sku", "s", "--connections", "17"},
      {"image", "pull", "--sku", "s", "--connections", "-1"},
      {"image", "pull", "--sku", "s", "--connections", "4.5"},
      {"image", "pull", "--sku", "s", "--connections", "eight"},
      {"image", "pull", "--sku", "s", "--connections", "4294967297"},
      {"image", "pull", "--sku", "s", "--connections="},
  };
  for (const auto& args : rejected) {
    auto result = parse(args);
    EXPECT_FALSE(result.command) << testing::PrintToString(args);
    EXPECT_EQ(result.exit_status, 2) << testing::PrintToString(args);
    EXPECT_FALSE(result.err.empty()) << testing::PrintToString(args);
    // The error text goes to standard error alone, so whoever reads standard output never takes it
    // for a result.
    EXPECT_EQ(result.out, "") << testing::PrintToString(args);
  }
}

TEST(Cli, HelpAndVersionGoToStandardOutput) {
  // Help and version leave no command to run but are answers, not errors, hence status 0.
  auto version = parse({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  // The version is spelled out, so raising it means changing this line as well.
  EXPECT_EQ(version.out, "corvane 0.1.0\n");
  for (auto args : std::vector<std::vector<std::string>>{{"--help"},
                                                         {"help"},
                                                         {"help", "image", "pull"},
                                                         {"image", "help", "verify"},
                                                         {"logs", "-h"}}) {
    auto help = parse(args);
    EXPECT_FALSE(help.command);
    EXPECT_EQ(help.exit_status, 0) << testing::PrintToString(args);
    // This prefix matches the general help and that of a subcommand alike; that the right command
    // is described is checked for pull below.
    EXPECT_NE(help.out.find("Usage: corvane"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
  }
  auto pull_help = parse({"help", "image", "pull"}).out;
  EXPECT_NE(pull_help.find("Usage: corvane image pull"), std::string::npos) << pull_help;
  EXPECT_NE(pull_help.find("--sku SKU"), std::string::npos);
  EXPECT_NE(pull_help.find("Dev only: allow downloading without a checksum"), std::string::npos);
  auto logs_help = parse({"logs", "--help"}).out;
  // The default shown to the user must agree with the 50 lines that DefaultsReachTheHandlers
  // expects.
  EXPECT_NE(logs_help.find("LINES=50"), std::string::npos) << logs_help;
}

// The desktop client makes its command lines with to_arguments from the very requests the
// parser makes of them: each reads back as it was, the blank fields a catalog may leave as none.
TEST(Cli, WhatToArgumentsMakesParsesBackTheSame) {
  const std::string sum(64, 'e');
  // The rows are filled by position, so a change in the order of the struct's fields changes what
  // they mean. Fields left out keep their defaults. The path with spaces, parentheses, backslashes
  // and Chinese characters must come through as a single argument.
  const PullRequest pulls[] = {
      {"win11-pro-x64"},
      {"s", "http://127.0.0.1:1/a.wim", sum, false, 16, "Professional"},
      {"s", "http://127.0.0.1:1/a.wim", std::nullopt, true, 8, std::nullopt},
      {"s", std::nullopt, sum, false, 1, "Core", "C:\\Users\\李\\Downloads\\Win 11 (x64).iso"},
      {"s", "http://127.0.0.1:1/a.wim", sum, false, 1, std::nullopt, std::nullopt, 31914983424},
  };
  for (const PullRequest& pull : pulls) {
    auto image = parsed_as<cli::Image>(to_arguments(pull));
    // An assertion, because std::get on the wrong alternative would throw.
    ASSERT_TRUE(std::holds_alternative<PullRequest>(image.command));
    // Whole requests are compared, so a new field is covered only once the comparison includes it
    // and some row gives it a value other than its default.
    EXPECT_EQ(std::get<PullRequest>(image.command), pull) << pull.sku;
  }
  // Blank once trimmed is none; a URL goes trimmed.
  auto blank = parsed_as<cli::Image>(to_arguments(PullRequest{"s", " \t", "", false, 1, ""}));
  // The blank url, the empty checksum and the empty edition all come back as none, which leaves a
  // request with just its sku.
  EXPECT_EQ(std::get<PullRequest>(blank.command), PullRequest{"s"});
  auto trimmed = parsed_as<cli::Image>(to_arguments(PullRequest{"s", " http://x/a.wim\n"}));
  EXPECT_EQ(std::get<PullRequest>(trimmed.command).url, "http://x/a.wim");

  // The first size does not fit in 32 bits and must return exact to the byte; 64 << 20 is 64 MiB,
  // or 67108864.
  const UsbWriteRequest writes[] = {
      {"/dev/sdb", "win11-pro-x64", 32'015'679'488},
      {"/dev/sdb", "s", 1, "4C53", "http://127.0.0.1:1/pe.zip", sum, false},
      {"Z:\\stick.img", "s", 64 << 20, std::nullopt, std::nullopt, std::nullopt, true},
  };
  for (const UsbWriteRequest& write : writes) {
    auto usb = parsed_as<cli::Usb>(to_arguments(write));
    ASSERT_TRUE(std::holds_alternative<UsbWriteRequest>(usb.command));
    EXPECT_EQ(std::get<UsbWriteRequest>(usb.command), write) << write.disk;
  }
  for (const InstallRequest& install :
       {InstallRequest{}, InstallRequest{.confirm_wipe = true}, InstallRequest{.cancel = true}})
    EXPECT_EQ(parsed_as<InstallRequest>(to_arguments(install)), install);
  // One backup names a path and the other none, so a path left out must come back as none and not
  // as an empty text.
  const PrepareRequest prepares[] = {
      {},
      {.pe_url = "http://127.0.0.1:1/pe.zip", .pe_sha256 = sum, .production = true},
      {.allow_unverified = true,
       .backup = BackupRequest{{BackupItem::Desktop, BackupItem::Drivers}, "D:/b", true},
       .check_only = true},
      {.backup = BackupRequest{{BackupItem::Favorites}, std::nullopt, false}},
  };
  for (const PrepareRequest& prepare : prepares)
    EXPECT_EQ(parsed_as<PrepareRequest>(to_arguments(prepare)), prepare);
}

}  // namespace

namespace {

// An operator reads what each option does in the help of its command: none goes undescribed.
TEST(Cli, EveryOptionIsDescribed) {
  // This list is kept by hand: a new command is not covered until it is added here. A subcommand
  // is given as two words because each must be an argument of its own.
  const std::vector<std::vector<std::string>> commands = {{"info"},
                                                          {"register"},
                                                          {"heartbeat"},
                                                          {"daemon"},
                                                          {"image", "pull"},
                                                          {"image", "verify"},
                                                          {"image", "inspect"},
                                                          {"prepare"},
                                                          {"install"},
                                                          {"usb", "list"},
                                                          {"usb", "write"},
                                                          {"status"},
                                                          {"progress"},
                                                          {"logs"}};
  for (const auto& command : commands) {
    std::vector<std::string> args{"help"};
    args.insert(args.end(), command.begin(), command.end());
    std::string help = parse(args).out;
    // Prints the whole help text with any failure inside the loop.
    SCOPED_TRACE(help);
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
      // Two spaces and a dash mark an option's line; usage, headings and descriptions are passed
      // over.
      if (!line.starts_with("  -")) continue;
      // The option's column is 30 wide: its description follows it on the line.
      EXPECT_GT(line.size(), 30u) << "undescribed: " << line;
    }
  }
}

}  // namespace
