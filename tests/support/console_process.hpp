#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_env.hpp"

namespace testing_support {

// The real console (TARVIK_CONSOLE_BIN) serving `database` on 127.0.0.1, on a port it chose.
class ConsoleProcess {
 public:
  // On `listen` ("127.0.0.1:0": a port it chooses).
  explicit ConsoleProcess(std::string database, std::vector<std::string> extra = {},
                          std::string listen = "127.0.0.1:0");
  // Whether it says it listens (at most 30 s after the start).
  bool started() const { return !base_.empty(); }
  const std::string& base() const { return base_; }
  std::string url(const std::string& path) const { return base_ + path; }
  const std::string& database() const { return database_; }
  std::string output() const;
  // SIGKILL, as a crash or the machine's end would.
  void kill();
  // The console's command line against the same database.
  ProcessResult command(std::vector<std::string> args,
                        std::optional<std::string> stdin_text = std::nullopt) const;

  static std::string program();

 private:
  TempDir dir_;
  std::string database_;
  std::optional<BackgroundProcess> process_;
  std::string base_;
};

}  // namespace testing_support
