#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "loopback_server.hpp"
#include "server.hpp"
#include "temp_env.hpp"

namespace testing_support {

// A scripted answer, or nullopt for the console's own.
using Answer = std::optional<ScriptedAnswer>;

inline Answer reply(int status, std::string body, std::string type = "application/json") {
  return ScriptedAnswer{status, std::move(body), std::move(type)};
}

// The loopback console, with one scripted answer per endpoint through its fault hook;
// heartbeats may answer differently each time (the last answer repeats). Records what it
// receives.
class FakeConsole : public LoopbackServer {
 public:
  Answer on_register = reply(200, R"({"ok":true,"device_token":"tok-1"})");
  std::vector<Answer> on_heartbeat{reply(200, R"({"ok":true})")};
  Answer on_ack = reply(200, "fine");
  Answer on_progress = reply(200, "{}");

  FakeConsole();

  // The requests to a path, with their bodies as received.
  std::vector<Request> to(const std::string& prefix) const;

 private:
  TempDir dir_;
  std::unique_ptr<ConsoleState> state_;
  std::size_t heartbeats_ = 0;
  mutable std::mutex mutex_;
  std::vector<Request> received_;
};

}  // namespace testing_support
