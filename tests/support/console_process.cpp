/*
 * Starts the console program in the background for a test and learns its address from its log. The
 * constructor polls console.log until the listening line is there; started(), base() and url()
 * rest on what it found. command() runs the same program once more against the same database,
 * apart from the serving process.
 */
#include "support/console_process.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace testing_support {

std::string ConsoleProcess::program() {
  const char* given = std::getenv("TARVIK_CONSOLE_BIN");
  return given != nullptr ? given : "tarvik-console";
}

ConsoleProcess::ConsoleProcess(std::string database, std::vector<std::string> extra,
                               std::string listen)
    : database_(std::move(database)) {
  std::vector<std::string> argv{program(), "serve", "--listen", listen, "--database", database_};
  argv.insert(argv.end(), extra.begin(), extra.end());
  process_.emplace(argv, dir_.path(), std::nullopt, dir_.path() / "console.log");
  constexpr std::string_view kSays = "listening on ";
  for (int i = 0; i < 600 && base_.empty(); ++i) {
    std::string said = output();
    if (auto at = said.find(kSays); at != std::string::npos) {
      auto end = said.find('\n', at);
      if (end != std::string::npos) base_ = said.substr(at + kSays.size(), end - at - kSays.size());
    }
    if (base_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string ConsoleProcess::output() const {
  std::ifstream in(dir_.path() / "console.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void ConsoleProcess::kill() {
  if (process_) process_->end();
  process_.reset();
}

ProcessResult ConsoleProcess::command(std::vector<std::string> args,
                                      std::optional<std::string> stdin_text) const {
  // The program goes in front of the caller's arguments, the database behind them.
  args.insert(args.begin(), program());
  args.insert(args.end(), {"--database", database_});
  ProcessOptions options;
  for (const char* name : {"PATH", "HOME", "USER"}) {
    if (const char* value = std::getenv(name)) options.env[name] = value;
  }
  options.stdin_text = std::move(stdin_text);
  return run_process(args, options);
}

}  // namespace testing_support
