#include "console_state.hpp"

#include "common/clock.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"
#include "wire/records.hpp"

namespace {

ConsoleState::Answer refused(int status, std::string message) {
  return {status, wire::to_json(wire::PlainAnswer{false, std::move(message)})};
}

ConsoleState::Answer done() { return {200, wire::to_json(wire::PlainAnswer{})}; }

// Compares without leaking, through timing, how much of a token was right.
bool same_token(const std::string& a, const std::string& b) {
  // The loop indexes both strings by the length of `a`, so unequal lengths have to end here.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // Any differing bit stays set in `difference`, and the loop runs to the end wherever the first
  // mismatch is.
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

ConsoleState::Answer unauthorized() { return refused(401, "unknown device or wrong token"); }

}  // namespace

Result<std::unique_ptr<ConsoleState>> ConsoleState::open(std::filesystem::path file) {
  // The constructor is private, which rules out `std::make_unique`.
  std::unique_ptr<ConsoleState> state(new ConsoleState(file));
  std::error_code error;
  // With an error code the check does not throw; a path that cannot be examined counts as absent
  // and the state starts empty.
  if (std::filesystem::exists(file, error)) {
    auto text = platform::read_file(file);
    if (!text) return with_context(std::move(text), "read " + file.string());
    auto json = parse_json(*text);
    if (!json) return with_context(std::move(json), "parse " + file.string());
    // Replaces the default tree as a whole, so "devices" and "next_command" then come from the
    // file.
    state->data_ = std::move(*json);
  }
  return state;
}

// Call with `mutex_` held, as the tree is read throughout. The file holds the device tokens, hence
// the owner-only access.
void ConsoleState::save() {
  // Best effort: the console keeps serving even when its disk is full.
  (void)platform::write_file_atomic(file_, to_pretty_json(data_), platform::FileAccess::OwnerOnly);
}

Json* ConsoleState::authorized_device(const std::string& device_id,
                                      const std::optional<std::string>& token) {
  auto& devices = data_["devices"];
  auto device = devices.find(device_id);
  if (device == devices.end() || !token) return nullptr;
  return same_token(*token, (*device)["token"].get<std::string>()) ? &*device : nullptr;
}

ConsoleState::Answer ConsoleState::register_device(const Json& body) {
  std::lock_guard lock(mutex_);
  auto request = wire::read_register_request(body);
  if (!request || request->device_id.empty() || request->order_code.empty())
    return refused(400, "device_id and order_code needed");
  std::uint8_t random[16];
  if (!platform::fill_random(random)) return refused(500, "no random source");
  Json& device = data_["devices"][request->device_id];
  device["order_code"] = request->order_code;
  device["token"] = to_hex(random, sizeof random);
  device["hostname"] = request->hostname;
  device["registered_at"] = now_rfc3339();
  for (const char* list : {"queue", "delivered", "acks", "progress"}) {
    if (!device.contains(list)) device[list] = Json::array();
  }
  save();
  return {200, wire::to_json(wire::RegisterAnswer{true, device["token"].get<std::string>(), {}})};
}

ConsoleState::Answer ConsoleState::heartbeat(const Json& body) {
  std::lock_guard lock(mutex_);
  auto request = wire::read_heartbeat_request(body);
  if (!request) return refused(400, request.error().render());
  Json* device = authorized_device(request->device_id, request->device_token);
  if (device == nullptr) return unauthorized();
  (*device)["phase"] = request->phase;
  (*device)["message"] = request->message;
  (*device)["last_seen"] = now_rfc3339();
  wire::HeartbeatAnswer answer{true, {}, {}};
  for (const Json& command : (*device)["queue"]) {
    (*device)["delivered"].push_back(command);
    answer.pending_commands.push_back(
        {command["id"].get<std::string>(), command["kind"].get<std::string>(), command["payload"]});
  }
  (*device)["queue"] = Json::array();
  save();
  return {200, wire::to_json(answer)};
}

ConsoleState::Answer ConsoleState::acknowledge(const std::string& command_id, const Json& body) {
  std::lock_guard lock(mutex_);
  auto request = wire::read_ack_request(body);
  if (!request) return refused(400, request.error().render());
  Json* device = authorized_device(request->device_id, request->device_token);
  if (device == nullptr) return unauthorized();
  (*device)["acks"].push_back(Json{
      {"id", command_id}, {"ok", request->ok}, {"result", request->result}, {"at", now_rfc3339()}});
  save();
  return done();
}

ConsoleState::Answer ConsoleState::progress(const Json& body) {
  std::lock_guard lock(mutex_);
  auto request = wire::read_progress_request(body);
  if (!request) return refused(400, request.error().render());
  Json* device = authorized_device(request->device_id, request->device_token);
  if (device == nullptr) return unauthorized();
  (*device)["phase"] = request->phase;
  (*device)["message"] = request->message;
  (*device)["progress"].push_back(
      Json{{"phase", request->phase},
           {"percent", request->percent ? Json(*request->percent) : Json()},
           {"source", request->source},
           {"message", request->message},
           {"at", now_rfc3339()}});
  save();
  return done();
}

ConsoleState::Answer ConsoleState::client_release() const {
  return {200, wire::to_json(wire::ClientRelease{"0.1.0", "", ""})};
}

Result<std::string> ConsoleState::queue_command(const std::string& device_id,
                                                const std::string& kind, const Json& payload) {
  std::lock_guard lock(mutex_);
  auto& devices = data_["devices"];
  // Checked first, because the `[]` below would create the device.
  if (!devices.contains(device_id)) return fail("unknown device " + device_id);
  std::string id = "cmd-" + std::to_string(data_["next_command"].get<int>());
  // The counter is saved together with the queue, so ids go on after a restart: cmd-1 leaves 2
  // behind for the next command.
  data_["next_command"] = data_["next_command"].get<int>() + 1;
  devices[device_id]["queue"].push_back(Json{{"id", id}, {"kind", kind}, {"payload", payload}});
  save();
  return id;
}

Json ConsoleState::devices() const {
  std::lock_guard lock(mutex_);
  // A copy, so that erasing the tokens leaves the real ones in place.
  Json shown = data_["devices"];
  // Tokens stay in the state file; listings never show them.
  for (auto& device : shown) device.erase("token");
  return shown;
}
