#include "server/agent_api.hpp"
#include "server/housekeeping.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "server/secrets.hpp"
#include "wire/phase.hpp"
#include "wire/records.hpp"

namespace server {
namespace {

// What a field may hold: more is no agent's.
constexpr std::size_t kLongestId = 128;
constexpr std::size_t kLongestName = 255;
constexpr std::size_t kLongestMessage = 4096;
constexpr std::size_t kLongestResult = 32768;

constexpr const char* kWrongToken = "unknown device or wrong token";

bool known_phase(std::string_view phase) {
  return std::find(kPhaseWireNames.begin(), kPhaseWireNames.end(), phase) != kPhaseWireNames.end();
}

// A field too long, or not text a person can read, is refused with its name.
std::optional<Answer> check_text(const char* what, const std::string& text, std::size_t longest) {
  if (text.size() > longest)
    return refusal(400,
                   std::string(what) + " is longer than " + std::to_string(longest) + " bytes");
  if (!is_valid_utf8(text)) return refusal(400, std::string(what) + " is not UTF-8");
  return std::nullopt;
}

Answer done() { return {200, wire::to_json(wire::PlainAnswer{})}; }

}  // namespace

bool RegistrationLimit::allow(const std::string& peer, std::int64_t now) {
  std::lock_guard lock(mutex_);
  auto found = buckets_.find(peer);
  if (found == buckets_.end()) {
    if (buckets_.size() >= most_) {
      auto quietest = std::min_element(buckets_.begin(), buckets_.end(),
                                       [](auto& a, auto& b) { return a.second.at < b.second.at; });
      buckets_.erase(quietest);
    }
    found = buckets_.emplace(peer, Bucket{static_cast<double>(burst_), now}).first;
  }
  Bucket& bucket = found->second;
  double earned = static_cast<double>(std::max<std::int64_t>(0, now - bucket.at)) / every_;
  bucket.tokens = std::min<double>(burst_, bucket.tokens + earned);
  bucket.at = now;
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  return true;
}

Answer refusal(int status, std::string message) {
  return {status, wire::to_json(wire::PlainAnswer{false, std::move(message)})};
}

Answer from_failure(const Error& error) {
  if (store::failure_of(error) == store::Failure::Unavailable)
    return refusal(503, "the console's database cannot be reached; try again later");
  return refusal(500, "the console could not store it");
}

Answer register_device(store::Store& store, RegistrationLimit& limit, const Call& call,
                       const Json& body) {
  if (!limit.allow(call.peer, call.now))
    return refusal(429, "too many registrations; wait a little");
  auto request = wire::read_register_request(body);
  if (!request) return refusal(400, request.error().render());
  if (request->device_id.empty() || request->order_code.empty())
    return refusal(400, "device_id and order_code are needed");
  // An id names the device in paths and lists: letters, digits, ".", "-" and "_" only.
  if (request->device_id.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-_") != std::string::npos)
    return refusal(400, "device_id holds characters an id may not");
  for (auto [what, text, longest] :
       {std::tuple{"device_id", &request->device_id, kLongestId},
        std::tuple{"order_code", &request->order_code, kLongestId},
        std::tuple{"hostname", &request->hostname, kLongestName},
        std::tuple{"os", &request->os, kLongestId}, std::tuple{"arch", &request->arch, kLongestId},
        std::tuple{"agent_version", &request->agent_version, kLongestId}}) {
    if (auto refused = check_text(what, *text, longest)) return *refused;
  }
  std::string token = secrets::new_token();
  auto bound = store.register_device({request->device_id, request->order_code, request->hostname,
                                      request->os, request->arch, request->agent_version},
                                     secrets::token_hash(token), call.now);
  if (!bound) return from_failure(bound.error());
  // Refusals the agent must read as refusals: a 2xx with ok false (anything else it takes for
  // a console it could not reach).
  switch (*bound) {
    case store::Registration::UnknownOrder:
      return {200, wire::to_json(wire::RegisterAnswer{false, std::nullopt, "unknown order code"})};
    case store::Registration::BoundElsewhere:
      return {200, wire::to_json(wire::RegisterAnswer{false, std::nullopt,
                                                      "order already bound to another device"})};
    case store::Registration::Bound:
      break;
  }
  return {200, wire::to_json(wire::RegisterAnswer{true, token, std::nullopt})};
}

Answer heartbeat(store::Store& store, const AgentSettings& settings, const Call& call,
                 const Json& body) {
  auto request = wire::read_heartbeat_request(body);
  if (!request) return refusal(400, request.error().render());
  if (!request->device_token) return refusal(401, kWrongToken);
  if (!known_phase(request->phase))
    return refusal(400, "unknown phase " + quote_excerpt(request->phase));
  if (auto refused = check_text("message", request->message, kLongestMessage)) return *refused;
  if (auto refused = check_text("agent_version", request->agent_version, kLongestId))
    return *refused;
  auto beat = store.heartbeat({request->device_id, secrets::token_hash(*request->device_token),
                               request->phase, request->message, request->agent_version},
                              call.now, settings.answer_within, settings.last_seen != nullptr);
  if (!beat) return from_failure(beat.error());
  if (beat->first == store::Delivery::Unauthorized) return refusal(401, kWrongToken);
  if (settings.last_seen != nullptr) settings.last_seen->note(request->device_id, call.now);
  wire::HeartbeatAnswer answer{true, {}, std::nullopt};
  for (const store::CommandRecord& command : beat->second) {
    auto payload = parse_json(command.payload);
    answer.pending_commands.push_back(
        {std::to_string(command.id), command.kind, payload ? *payload : Json()});
  }
  return {200, wire::to_json(answer)};
}

Answer acknowledge(store::Store& store, const Call& call, const std::string& command_id,
                   const Json& body) {
  auto request = wire::read_ack_request(body);
  if (!request) return refusal(400, request.error().render());
  if (!request->device_token) return refusal(401, kWrongToken);
  if (auto refused = check_text("result", request->result, kLongestResult)) return *refused;
  auto number = parse_decimal(command_id);
  if (!number || *number == 0 || *number > static_cast<std::uint64_t>(INT64_MAX))
    return refusal(404, "unknown command");
  const auto id = static_cast<std::int64_t>(*number);
  auto recorded = store.acknowledge(request->device_id, secrets::token_hash(*request->device_token),
                                    id, request->ok, request->result, call.now);
  if (!recorded) return from_failure(recorded.error());
  switch (*recorded) {
    case store::Acknowledgement::Unauthorized:
      return refusal(401, kWrongToken);
    case store::Acknowledgement::UnknownCommand:
      return refusal(404, "unknown command");
    case store::Acknowledgement::AlreadyAnswered:
      return refusal(409, "the command was answered already");
    case store::Acknowledgement::Recorded:
      break;
  }
  return done();
}

Answer progress(store::Store& store, const Call& call, const Json& body) {
  auto request = wire::read_progress_request(body);
  if (!request) return refusal(400, request.error().render());
  if (!request->device_token) return refusal(401, kWrongToken);
  if (!known_phase(request->phase))
    return refusal(400, "unknown phase " + quote_excerpt(request->phase));
  if (request->percent && *request->percent > 100) return refusal(400, "percent is over 100");
  if (auto refused = check_text("message", request->message, kLongestMessage)) return *refused;
  if (auto refused = check_text("source", request->source, kLongestId)) return *refused;
  std::optional<std::int64_t> percent;
  if (request->percent) percent = *request->percent;
  auto added = store.add_progress({request->device_id, secrets::token_hash(*request->device_token),
                                   request->phase, request->message, request->source, percent},
                                  call.now);
  if (!added) return from_failure(added.error());
  if (*added == store::Delivery::Unauthorized) return refusal(401, kWrongToken);
  return done();
}

Answer client_release(store::Store& store) {
  auto latest = store.latest_release();
  if (!latest) return from_failure(latest.error());
  // None published: no newer client than any.
  if (!*latest) return {200, wire::to_json(wire::ClientRelease{"0.0.0", "", ""})};
  return {200,
          wire::to_json(wire::ClientRelease{(*latest)->version, (*latest)->url, (*latest)->notes})};
}

}  // namespace server
