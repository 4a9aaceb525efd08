#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.hpp"

// The console's verbs: serve, and what operators and scripts do with the database.
namespace console_cli {

class Commands {
 public:
  explicit Commands(CLI::App& app);
  Result<void> run();

 private:
  Result<void> serve();
  Result<void> add_user();
  Result<void> add_token();

  CLI::App* serve_ = nullptr;
  CLI::App* user_add_ = nullptr;
  CLI::App* token_add_ = nullptr;
  CLI::App* token_revoke_ = nullptr;
  CLI::App* order_add_ = nullptr;
  CLI::App* orders_ = nullptr;
  CLI::App* devices_ = nullptr;
  CLI::App* queue_ = nullptr;
  CLI::App* release_publish_ = nullptr;
  CLI::App* audit_ = nullptr;

  std::string database_ = "sqlite:console.db";
  std::string listen_ = "127.0.0.1:8787";
  std::optional<std::string> tls_cert_, tls_key_;
  bool behind_proxy_ = false;
  std::optional<std::string> trusted_proxy_, instance_;
  std::uint64_t last_seen_every_ = 1000;
  std::uint64_t keep_progress_days_ = 0;
  std::uint64_t answer_timeout_ = 3600;
  std::uint64_t threads_ = 16;

  std::string name_;
  std::string role_ = "operator";
  std::uint64_t days_ = 90;
  std::uint64_t token_id_ = 0;
  std::optional<std::string> code_;
  std::string note_;
  std::uint64_t count_ = 1;
  std::string device_, kind_;
  std::optional<std::string> payload_;
  std::string version_, url_;
  std::optional<std::string> notes_file_;
};

}  // namespace console_cli
