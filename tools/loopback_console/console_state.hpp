#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/json.hpp"

// What the loopback console knows: devices bound to orders, their tokens, queued and delivered
// commands, acknowledgements, phases and progress. Kept in a JSON file, rewritten after every
// change, so that a restart loses nothing. Thread-safe.
class ConsoleState {
 public:
  // Loads `file` when it exists (an empty state otherwise).
  static Result<std::unique_ptr<ConsoleState>> open(std::filesystem::path file);

  struct Answer {
    int status = 200;
    Json body;
  };

  // The console API, one call per endpoint; each takes the request body.
  Answer register_device(const Json& request);
  Answer heartbeat(const Json& request);
  Answer acknowledge(const std::string& command_id, const Json& request);
  Answer progress(const Json& request);
  Answer client_release() const;

  // Operator actions.
  Result<std::string> queue_command(const std::string& device_id, const std::string& kind,
                                    const Json& payload);
  Json devices() const;

 private:
  explicit ConsoleState(std::filesystem::path file) : file_(std::move(file)) {}
  // The device a request names, when its token is the one issued to it.
  Json* authorized_device(const std::string& device_id, const std::optional<std::string>& token);
  void save();

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  Json data_ = Json{{"devices", Json::object()}, {"next_command", 1}};
};
