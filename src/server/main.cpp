// tarvik-console: the management server operators run, and the command line they and their
// scripts use against the same database.

#include <csignal>
#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>

#include "server/console_commands.hpp"

int main(int argc, char** argv) {
  CLI::App app{"tarvik-console: the reinstall service's management server"};
  app.require_subcommand(1);
  console_cli::Commands commands(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    int status = app.exit(error);
    return status == 0 ? 0 : 2;
  }
  auto ran = commands.run();
  if (!ran) {
    std::fprintf(stderr, "error: %s\n", ran.error().render().c_str());
    return 1;
  }
  return 0;
}
