#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "server/store/database.hpp"

// What the console keeps, over one connection: each call one transaction, committed before it
// returns, so that what a request was answered is stored. Times are milliseconds since 1970.
namespace store {

// Who did something, for the audit: an operator's name (or "device:{id}") and the address.
struct Actor {
  std::string name;
  std::string peer;
};

struct OrderRecord {
  std::string code;
  std::string note;
  bool cancelled = false;
  std::optional<std::string> device_id;
  std::optional<std::int64_t> bound_at;
  std::int64_t created_at = 0;
  std::string created_by;
};

struct DeviceRecord {
  std::string device_id;
  std::string order_code;
  std::string hostname, os, arch, agent_version;
  std::int64_t registered_at = 0;
  std::optional<std::int64_t> last_seen;
  std::string phase;
  std::string message;
  std::optional<std::int64_t> last_percent;
  bool has_token = false;
};

// A command's states, as the console shows them.
inline constexpr const char* kQueued = "queued";
inline constexpr const char* kDelivered = "delivered";
inline constexpr const char* kSucceeded = "succeeded";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kNoAnswer = "no_answer";
inline constexpr const char* kCancelled = "cancelled";

struct CommandRecord {
  std::int64_t id = 0;
  std::string device_id;
  std::string kind;
  std::string payload;  // JSON text
  std::string state;
  std::optional<std::string> result;
  std::int64_t queued_at = 0;
  std::string queued_by;
  std::optional<std::int64_t> delivered_at;
  std::optional<std::int64_t> answered_at;
};

struct ProgressRecord {
  std::int64_t id = 0;
  std::int64_t at = 0;
  std::string phase;
  std::optional<std::int64_t> percent;
  std::string source;
  std::string message;
};

struct ReleaseRecord {
  std::string version, url, notes;
  std::int64_t published_at = 0;
  std::string published_by;
};

struct AuditRecord {
  std::int64_t id = 0;
  std::int64_t at = 0;
  std::string actor, action, target, detail, peer;
};

struct OperatorRecord {
  std::string name;
  std::string role;
  std::string password_hash;
};

struct ApiTokenRecord {
  std::int64_t id = 0;
  std::string operator_name;
  std::string role;
  std::int64_t expires_at = 0;
  std::optional<std::int64_t> revoked_at;
};

// A page of a list: at most `limit` rows after the row `after` (0: from the start).
struct Page {
  std::int64_t after = 0;
  std::int64_t limit = 100;
};

// Which devices a list shows: of a phase, online or not (seen since `online_since`), or whose
// host name, order or id holds `text`.
struct DeviceFilter {
  std::optional<std::string> phase;
  std::optional<bool> online;
  std::int64_t online_since = 0;
  std::optional<std::string> text;
};

// How many devices are in each phase, and how many are online.
struct FleetCounts {
  std::vector<std::pair<std::string, std::int64_t>> by_phase;
  std::int64_t online = 0;
  std::int64_t all = 0;
};

// A signed-in operator's session on the page.
struct SessionRecord {
  std::int64_t id = 0;
  std::string operator_name;
  std::string role;
  std::string csrf;
  std::int64_t created_at = 0;
  std::int64_t last_used = 0;
};

enum class Registration { Bound, UnknownOrder, BoundElsewhere };
enum class Delivery { Delivered, Unauthorized };
enum class Acknowledgement { Recorded, Unauthorized, UnknownCommand, AlreadyAnswered };

class Store {
 public:
  explicit Store(Database& database) : db_(database) {}

  // --- the agent's side ---
  // Binds the device to the order and stores its token's hash (a new one each time). The same
  // device again keeps its order; another device takes a bound order only once the bound one
  // completed or an operator released it.
  struct DeviceFacts {
    std::string device_id, order_code, hostname, os, arch, agent_version;
  };
  Result<Registration> register_device(const DeviceFacts& facts, const std::string& token_hash,
                                       std::int64_t now);
  // With the right token: the phase, message and last-seen time stored, the delivered
  // commands that waited too long for an answer marked so, and the queued ones taken, in the
  // order queued, each delivered at most once.
  struct Beat {
    std::string device_id, token_hash, phase, message, agent_version;
  };
  // With `last_seen_later`, the device's last-seen time is left to the caller's batch
  // (write_last_seen), and the device's row is written only when its phase, message or version
  // changed.
  Result<std::pair<Delivery, std::vector<CommandRecord>>> heartbeat(const Beat& beat,
                                                                    std::int64_t now,
                                                                    std::int64_t answer_within,
                                                                    bool last_seen_later = false);
  // Failed sign-ins by a key's hash: how many since `since`; one more (and those before
  // `forget_before` taken away, a few at a time); all of a key's forgotten.
  Result<std::int64_t> count_sign_in_failures(const std::string& key_hash, std::int64_t since);
  Result<void> add_sign_in_failure(const std::string& key_hash, std::int64_t at,
                                   std::int64_t forget_before);
  Result<void> clear_sign_in_failures(const std::string& key_hash);
  // Each device's last-seen time, never moved back; in one transaction a thousand at a time.
  Result<void> write_last_seen(const std::vector<std::pair<std::string, std::int64_t>>& seen);
  // Takes away at most `most` progress reports older than `before`; how many went.
  Result<std::int64_t> remove_progress_before(std::int64_t before, std::size_t most);
  Result<Acknowledgement> acknowledge(const std::string& device_id, const std::string& token_hash,
                                      std::int64_t command_id, bool ok, const std::string& result,
                                      std::int64_t now);
  struct Report {
    std::string device_id, token_hash, phase, message, source;
    std::optional<std::int64_t> percent;
  };
  Result<Delivery> add_progress(const Report& report, std::int64_t now);
  Result<std::optional<ReleaseRecord>> latest_release();

  // --- operators' side ---
  Result<void> create_order(const std::string& code, const std::string& note, const Actor& actor,
                            std::int64_t now);
  // Only an order no device is bound to.
  Result<void> cancel_order(const std::string& code, const Actor& actor, std::int64_t now);
  // The order's device set free of it: the next registration with the code binds anew.
  Result<void> release_order(const std::string& code, const Actor& actor, std::int64_t now);
  Result<std::vector<OrderRecord>> orders(const Page& page);
  Result<std::vector<DeviceRecord>> devices(const Page& page);
  Result<std::optional<DeviceRecord>> device(const std::string& device_id);
  // The fleet as the page lists it: the most recently seen first; and how many match.
  Result<std::vector<DeviceRecord>> find_devices(const DeviceFilter& filter, const Page& page);
  Result<std::int64_t> count_devices(const DeviceFilter& filter);
  Result<FleetCounts> fleet_counts(std::int64_t online_since);
  Result<std::int64_t> queue_command(const std::string& device_id, const std::string& kind,
                                     const std::string& payload, const Actor& actor,
                                     std::int64_t now);
  // Only while it is still queued.
  Result<bool> cancel_command(std::int64_t id, const Actor& actor, std::int64_t now);
  Result<std::vector<CommandRecord>> commands_of(const std::string& device_id,
                                                 std::int64_t answer_within, std::int64_t now);
  Result<std::vector<ProgressRecord>> progress_of(const std::string& device_id, const Page& page);
  Result<bool> revoke_device_token(const std::string& device_id, const Actor& actor,
                                   std::int64_t now);
  Result<void> publish_release(const ReleaseRecord& release, const Actor& actor);
  // The audit log, the oldest first; with `filter`, only entries whose actor, target and action
  // are the ones given.
  struct AuditFilter {
    std::optional<std::string> actor, target, action;
  };
  Result<std::vector<AuditRecord>> audit(const Page& page, const AuditFilter& filter = {});

  Result<void> add_operator(const OperatorRecord& account, const Actor& actor, std::int64_t now);
  Result<std::optional<OperatorRecord>> find_operator(const std::string& name);
  Result<std::int64_t> add_api_token(const std::string& operator_name, const std::string& role,
                                     const std::string& token_hash, std::int64_t expires_at,
                                     const Actor& actor, std::int64_t now);
  Result<std::optional<ApiTokenRecord>> find_api_token(const std::string& token_hash);
  Result<bool> revoke_api_token(std::int64_t id, const Actor& actor, std::int64_t now);
  Result<std::vector<OperatorRecord>> operators();
  Result<std::vector<ApiTokenRecord>> api_tokens();

  // Sessions: made at sign-in, found by their token's hash while used within `idle` and younger
  // than `longest`, touched at each use, ended at sign-out.
  Result<void> start_session(const std::string& token_hash, const std::string& operator_name,
                             const std::string& csrf, const Actor& actor, std::int64_t now);
  Result<std::optional<SessionRecord>> find_session(const std::string& token_hash, std::int64_t now,
                                                    std::int64_t idle, std::int64_t longest);
  Result<void> end_session(std::int64_t id, const Actor& actor, std::int64_t now);

 private:
  Result<void> add_audit(const Actor& actor, const std::string& action, const std::string& target,
                         const std::string& detail, std::int64_t now);
  // Runs `work` in a writing transaction: committed when it succeeds, rolled back otherwise.
  template <class Work>
  auto in_transaction(Work work) -> decltype(work());
  // Whether `token_hash` is the device's, within a transaction.
  Result<bool> token_matches(const std::string& device_id, const std::string& token_hash);

  Database& db_;
};

}  // namespace store
