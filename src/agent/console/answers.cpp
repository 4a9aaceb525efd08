/*
 * Decodes the console's JSON answers into typed structs, one function for each kind of answer.
 * Both parse the text, view it through JsonFields, then read field by field and return the first
 * error, so a caller gets a complete struct or none. An ok of false is still a successful parse;
 * judging it is left to the caller.
 */
#include "agent/console/answers.hpp"

namespace console {

Result<RegisterResponse> parse_register_response(std::string_view text) {
  auto json = parse_json(text);
  if (!json) return pass_on(json);
  auto fields = JsonFields::of(*json);
  if (!fields) return pass_on(fields);
  RegisterResponse response;
  auto ok = fields->required_bool("ok");
  if (!ok) return pass_on(ok);
  response.ok = *ok;
  auto token = fields->optional_string("device_token");
  if (!token) return pass_on(token);
  response.device_token = std::move(*token);
  auto message = fields->optional_string("message");
  if (!message) return pass_on(message);
  response.message = std::move(*message);
  return response;
}

Result<HeartbeatResponse> parse_heartbeat_response(std::string_view text) {
  auto json = parse_json(text);
  if (!json) return pass_on(json);
  auto fields = JsonFields::of(*json);
  if (!fields) return pass_on(fields);
  HeartbeatResponse response;
  auto ok = fields->required_bool("ok");
  if (!ok) return pass_on(ok);
  response.ok = *ok;
  auto message = fields->optional_string("message");
  if (!message) return pass_on(message);
  response.message = std::move(*message);

  auto commands = json->find("pending_commands");
  if (commands == json->end()) return response;
  if (!commands->is_array()) {
    return fail("invalid type: " + json_type_phrase(*commands) +
                ", expected a sequence for `pending_commands`");
  }
  // One malformed command fails the whole heartbeat answer, including the commands already
  // collected before it, so none of them is handed out.
  for (const Json& item : *commands) {
    auto command = JsonFields::of(item);
    if (!command) return pass_on(command);
    auto id = command->required_string("id");
    if (!id) return pass_on(id);
    auto kind = command->required_string("kind");
    if (!kind) return pass_on(kind);
    auto payload = item.find("payload");
    // The payload is copied as it stands, whatever its JSON type; its checks belong to the code
    // that runs the command.
    response.pending_commands.push_back(
        {std::move(*id), std::move(*kind), payload == item.end() ? Json() : *payload});
  }
  return response;
}

}  // namespace console
