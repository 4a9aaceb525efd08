/*
 * Records the POST requests that reach the console's fault hook and answers them from the test's
 * scripted fields. Targets without a script get nullopt, which leaves the answer to the console.
 * Recording and to() share one mutex, as requests arrive on server threads.
 */
#include "fake_console.hpp"

#include <algorithm>

#include "wire/endpoints.hpp"

namespace testing_support {

FakeConsole::FakeConsole() : state_(*ConsoleState::open(dir_.path() / "state.json")) {
  add_console_routes(http(), *state_, "",
                     [this](const std::string& target, const std::string& body) -> Answer {
                       std::lock_guard lock(mutex_);
                       received_.push_back({"POST", target, body, {}});
                       if (target == wire::kRegisterPath) return on_register;
                       // With two answers, the third heartbeat takes index min(2, 1) = 1, the
                       // last; the list must not be empty.
                       if (target == wire::kHeartbeatPath)
                         return on_heartbeat[std::min(heartbeats_++, on_heartbeat.size() - 1)];
                       if (wire::command_id_of_ack_path(target)) return on_ack;
                       if (target == wire::kProgressPath) return on_progress;
                       return std::nullopt;
                     });
}

std::vector<LoopbackServer::Request> FakeConsole::to(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  std::vector<Request> found;
  for (const auto& request : received_) {
    if (request.target.starts_with(prefix)) found.push_back(request);
  }
  return found;
}

}  // namespace testing_support
