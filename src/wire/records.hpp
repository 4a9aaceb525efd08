#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"

// What the agent and a console send each other, one record per request and answer: each with
// its writer (a compact JSON object, nulls written) and its reader, lenient (unknown keys
// ignored) but strictly typed (a field of the wrong type fails, and so does a repeated key).
namespace wire {

// POST kRegisterPath.
struct RegisterRequest {
  std::string device_id;
  std::string order_code;
  std::string hostname;
  std::string os = "windows";
  std::string arch = "x86_64";
  std::string agent_version;
  bool operator==(const RegisterRequest&) const = default;
};
Json to_json(const RegisterRequest& request);
Result<RegisterRequest> read_register_request(const Json& json);

struct RegisterAnswer {
  bool ok = false;
  std::optional<std::string> device_token;  // issued once, to the device that registered
  std::optional<std::string> message;
  bool operator==(const RegisterAnswer&) const = default;
};
Json to_json(const RegisterAnswer& answer);
Result<RegisterAnswer> read_register_answer(std::string_view text);

// POST kHeartbeatPath; the same body syncs the phase after commands ran.
struct HeartbeatRequest {
  std::string device_id;
  std::optional<std::string> order_code;
  std::optional<std::string> device_token;
  std::string phase;  // a wire name (wire/phase.hpp)
  std::string message;
  std::string agent_version;
  bool operator==(const HeartbeatRequest&) const = default;
};
Json to_json(const HeartbeatRequest& request);
Result<HeartbeatRequest> read_heartbeat_request(const Json& json);

// A command a console queued for the device: its payload as sent, read by kind
// (wire/command_payloads.hpp).
struct RemoteCommand {
  std::string id;
  std::string kind;
  Json payload;  // null when absent
  bool operator==(const RemoteCommand&) const = default;
};
Json to_json(const RemoteCommand& command);

struct HeartbeatAnswer {
  bool ok = false;
  std::vector<RemoteCommand> pending_commands;  // an absent key means none; null is an error
  std::optional<std::string> message;
  bool operator==(const HeartbeatAnswer&) const = default;
};
Json to_json(const HeartbeatAnswer& answer);
Result<HeartbeatAnswer> read_heartbeat_answer(std::string_view text);

// POST ack_path(id).
struct AckRequest {
  std::string device_id;
  std::optional<std::string> device_token;
  bool ok = false;
  std::string result;
  bool operator==(const AckRequest&) const = default;
};
Json to_json(const AckRequest& request);
Result<AckRequest> read_ack_request(const Json& json);

// POST kProgressPath: a phase reported from the machine or from WinPE.
struct ProgressRequest {
  std::string device_id;
  std::optional<std::string> device_token;
  std::string source;
  std::string phase;  // a wire name
  std::string message;
  std::optional<std::uint32_t> percent;
  bool operator==(const ProgressRequest&) const = default;
};
Json to_json(const ProgressRequest& request);
Result<ProgressRequest> read_progress_request(const Json& json);

// A console's answer without more to say: {"ok": ..., "message": ...}.
struct PlainAnswer {
  bool ok = true;
  std::optional<std::string> message;
  bool operator==(const PlainAnswer&) const = default;
};
Json to_json(const PlainAnswer& answer);

// GET kClientReleasePath: the latest client.
struct ClientRelease {
  std::string version;
  std::string url;    // empty when the answer has none
  std::string notes;  // empty when the answer has none
  bool operator==(const ClientRelease&) const = default;
};
Json to_json(const ClientRelease& release);
Result<ClientRelease> read_client_release(std::string_view text);

}  // namespace wire
