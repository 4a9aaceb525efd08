#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "common/json.hpp"
#include "server/store/store.hpp"

// The console's side of the agent's wire: each endpoint a function from the request to its
// answer over the store, tested without a socket. Whatever the request holds, the answer is a
// status with a short JSON reason: a 4xx for what the caller got wrong (nothing stored), 503
// while the database cannot be reached.
namespace server {

struct Answer {
  int status = 200;
  Json body;
};

// The facts every request brings: the time, and the caller's address (for rate limits and the
// audit).
struct Call {
  std::int64_t now = 0;  // milliseconds since 1970
  std::string peer;
};

class LastSeenBatch;

struct AgentSettings {
  // A delivered command without an acknowledgement for this long is "no answer".
  std::int64_t answer_within = 60 * 60 * 1000;
  // The agents' heartbeat interval (the daemon's default): a device is online while its last
  // one is younger than three of them.
  std::int64_t heartbeat_interval = 10 * 1000;
  // Where a heartbeat's last-seen time goes to be written in a batch; none: with the heartbeat.
  LastSeenBatch* last_seen = nullptr;
};

// Registrations per address: a burst of `burst`, then one per `every`; the addresses kept are
// bounded, the longest quiet forgotten first. Per console instance.
class RegistrationLimit {
 public:
  RegistrationLimit(int burst = 20, std::int64_t every = 500, std::size_t addresses = 10000)
      : burst_(burst), every_(every), most_(addresses) {}
  bool allow(const std::string& peer, std::int64_t now);

 private:
  struct Bucket {
    double tokens = 0;
    std::int64_t at = 0;
  };
  int burst_;
  std::int64_t every_;
  std::size_t most_;
  std::mutex mutex_;
  std::map<std::string, Bucket> buckets_;
};

Answer register_device(store::Store& store, RegistrationLimit& limit, const Call& call,
                       const Json& body);
Answer heartbeat(store::Store& store, const AgentSettings& settings, const Call& call,
                 const Json& body);
Answer acknowledge(store::Store& store, const Call& call, const std::string& command_id,
                   const Json& body);
Answer progress(store::Store& store, const Call& call, const Json& body);
Answer client_release(store::Store& store);

// The answers every endpoint may give.
Answer refusal(int status, std::string message);
Answer from_failure(const Error& error);

}  // namespace server
