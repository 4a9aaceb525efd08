#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "server/agent_api.hpp"
#include "server/housekeeping.hpp"
#include "server/operator_api.hpp"
#include "server/store/pool.hpp"

// The console on the network: the one file that knows the HTTP library.
namespace server {

struct ServeSettings {
  std::string host = "127.0.0.1";
  int port = 8787;
  std::optional<std::string> tls_cert, tls_key;
  // nginx (or another proxy) in front: the caller's address is its X-Real-IP header, believed
  // only from this peer ("127.0.0.1" stands for any loopback address). None: the peer itself.
  std::optional<std::string> trusted_proxy;
  std::size_t threads = 16;
  AgentSettings agent;
  HousekeepingSettings housekeeping;
  // Said in the X-Tarvik-Instance header of every answer: which of several instances answered.
  std::string instance;
};

// Serves until `stop` turns true (checked a few times a second). Prints "listening on URL"
// once the socket is open.
Result<void> serve(const ServeSettings& settings, store::Pool& pool, const std::atomic<bool>& stop);

// Whether `host` is this machine only.
bool is_loopback(const std::string& host);

}  // namespace server
