#include "wire/records.hpp"

namespace wire {
namespace {

// The fields of a request read the one way: a text absent or null is empty.
Result<std::string> text_or_empty(const JsonFields& fields, const char* key) {
  auto text = fields.optional_string(key);
  if (!text) return pass_on(text);
  return text->value_or("");
}

Result<JsonFields> fields_of_text(std::string_view text, Json& json) {
  auto parsed = parse_json(text);
  if (!parsed) return pass_on(parsed);
  json = std::move(*parsed);
  return JsonFields::of(json);
}

// Who sends a device's request: its id (required) and its token.
Result<void> read_sender(const JsonFields& fields, std::string& device_id,
                         std::optional<std::string>& token) {
  auto id = fields.required_string("device_id");
  if (!id) return pass_on(id);
  device_id = std::move(*id);
  auto given = fields.optional_string("device_token");
  if (!given) return pass_on(given);
  token = std::move(*given);
  return {};
}

// What every answer of a console holds: whether it went well, and what it says.
Result<void> read_verdict(const JsonFields& fields, bool& ok, std::optional<std::string>& message) {
  auto given = fields.required_bool("ok");
  if (!given) return pass_on(given);
  ok = *given;
  auto said = fields.optional_string("message");
  if (!said) return pass_on(said);
  message = std::move(*said);
  return {};
}

}  // namespace

Json to_json(const RegisterRequest& request) {
  return {{"device_id", request.device_id}, {"order_code", request.order_code},
          {"hostname", request.hostname},   {"os", request.os},
          {"arch", request.arch},           {"agent_version", request.agent_version}};
}

Result<RegisterRequest> read_register_request(const Json& json) {
  auto fields = JsonFields::of(json);
  if (!fields) return pass_on(fields);
  RegisterRequest request;
  for (auto [key, into] :
       {std::pair{"device_id", &request.device_id}, std::pair{"order_code", &request.order_code}}) {
    auto text = fields->required_string(key);
    if (!text) return pass_on(text);
    *into = std::move(*text);
  }
  for (auto [key, into] :
       {std::pair{"hostname", &request.hostname}, std::pair{"os", &request.os},
        std::pair{"arch", &request.arch}, std::pair{"agent_version", &request.agent_version}}) {
    auto text = text_or_empty(*fields, key);
    if (!text) return pass_on(text);
    *into = std::move(*text);
  }
  return request;
}

Json to_json(const RegisterAnswer& answer) {
  return {{"ok", answer.ok},
          {"device_token", string_or_null(answer.device_token)},
          {"message", string_or_null(answer.message)}};
}

Result<RegisterAnswer> read_register_answer(std::string_view text) {
  Json json;
  auto fields = fields_of_text(text, json);
  if (!fields) return pass_on(fields);
  RegisterAnswer answer;
  if (auto verdict = read_verdict(*fields, answer.ok, answer.message); !verdict)
    return pass_on(verdict);
  auto token = fields->optional_string("device_token");
  if (!token) return pass_on(token);
  answer.device_token = std::move(*token);
  return answer;
}

Json to_json(const HeartbeatRequest& request) {
  return {{"device_id", request.device_id},
          {"order_code", string_or_null(request.order_code)},
          {"device_token", string_or_null(request.device_token)},
          {"phase", request.phase},
          {"message", request.message},
          {"agent_version", request.agent_version}};
}

Result<HeartbeatRequest> read_heartbeat_request(const Json& json) {
  auto fields = JsonFields::of(json);
  if (!fields) return pass_on(fields);
  HeartbeatRequest request;
  if (auto sender = read_sender(*fields, request.device_id, request.device_token); !sender)
    return pass_on(sender);
  auto order = fields->optional_string("order_code");
  if (!order) return pass_on(order);
  request.order_code = std::move(*order);
  for (auto [key, into] :
       {std::pair{"phase", &request.phase}, std::pair{"message", &request.message},
        std::pair{"agent_version", &request.agent_version}}) {
    auto text = text_or_empty(*fields, key);
    if (!text) return pass_on(text);
    *into = std::move(*text);
  }
  return request;
}

Json to_json(const RemoteCommand& command) {
  return {{"id", command.id}, {"kind", command.kind}, {"payload", command.payload}};
}

Json to_json(const HeartbeatAnswer& answer) {
  Json commands = Json::array();
  for (const RemoteCommand& command : answer.pending_commands) commands.push_back(to_json(command));
  return {{"ok", answer.ok},
          {"pending_commands", std::move(commands)},
          {"message", string_or_null(answer.message)}};
}

Result<HeartbeatAnswer> read_heartbeat_answer(std::string_view text) {
  Json json;
  auto fields = fields_of_text(text, json);
  if (!fields) return pass_on(fields);
  HeartbeatAnswer answer;
  if (auto verdict = read_verdict(*fields, answer.ok, answer.message); !verdict)
    return pass_on(verdict);

  auto commands = json.find("pending_commands");
  if (commands == json.end()) return answer;
  if (!commands->is_array()) {
    return fail("invalid type: " + json_type_phrase(*commands) +
                ", expected a sequence for `pending_commands`");
  }
  for (const Json& item : *commands) {
    auto command = JsonFields::of(item);
    if (!command) return pass_on(command);
    auto id = command->required_string("id");
    if (!id) return pass_on(id);
    auto kind = command->required_string("kind");
    if (!kind) return pass_on(kind);
    auto payload = item.find("payload");
    answer.pending_commands.push_back(
        {std::move(*id), std::move(*kind), payload == item.end() ? Json() : *payload});
  }
  return answer;
}

Json to_json(const AckRequest& request) {
  return {{"device_id", request.device_id},
          {"device_token", string_or_null(request.device_token)},
          {"ok", request.ok},
          {"result", request.result}};
}

Result<AckRequest> read_ack_request(const Json& json) {
  auto fields = JsonFields::of(json);
  if (!fields) return pass_on(fields);
  AckRequest request;
  if (auto sender = read_sender(*fields, request.device_id, request.device_token); !sender)
    return pass_on(sender);
  // Absent is no success; anything but a boolean is refused.
  if (auto ok = json.find("ok"); ok != json.end()) {
    if (!ok->is_boolean())
      return fail("invalid type: " + json_type_phrase(*ok) + ", expected a boolean for `ok`");
    request.ok = ok->get<bool>();
  }
  auto result = text_or_empty(*fields, "result");
  if (!result) return pass_on(result);
  request.result = std::move(*result);
  return request;
}

Json to_json(const ProgressRequest& request) {
  return {{"device_id", request.device_id},
          {"device_token", string_or_null(request.device_token)},
          {"source", request.source},
          {"phase", request.phase},
          {"message", request.message},
          {"percent", request.percent ? Json(*request.percent) : Json(nullptr)}};
}

Result<ProgressRequest> read_progress_request(const Json& json) {
  auto fields = JsonFields::of(json);
  if (!fields) return pass_on(fields);
  ProgressRequest request;
  if (auto sender = read_sender(*fields, request.device_id, request.device_token); !sender)
    return pass_on(sender);
  for (auto [key, into] : {std::pair{"source", &request.source}, std::pair{"phase", &request.phase},
                           std::pair{"message", &request.message}}) {
    auto text = text_or_empty(*fields, key);
    if (!text) return pass_on(text);
    *into = std::move(*text);
  }
  auto percent = fields->optional_u32("percent");
  if (!percent) return pass_on(percent);
  request.percent = *percent;
  return request;
}

Json to_json(const PlainAnswer& answer) {
  Json json{{"ok", answer.ok}};
  if (answer.message) json["message"] = *answer.message;
  return json;
}

Json to_json(const ClientRelease& release) {
  return {{"version", release.version}, {"url", release.url}, {"notes", release.notes}};
}

Result<ClientRelease> read_client_release(std::string_view text) {
  Json json;
  auto fields = fields_of_text(text, json);
  if (!fields) return pass_on(fields);
  ClientRelease release;
  auto version = fields->required_string("version");
  if (!version) return pass_on(version);
  release.version = std::move(*version);
  // Absent is empty, but null is no text.
  for (auto [key, into] : {std::pair{"url", &release.url}, std::pair{"notes", &release.notes}}) {
    auto found = json.find(key);
    if (found == json.end()) continue;
    if (!found->is_string()) {
      return fail("invalid type: " + json_type_phrase(*found) + ", expected a string for `" + key +
                  "`");
    }
    *into = found->get<std::string>();
  }
  return release;
}

}  // namespace wire
