/*
 * Answers console requests by reading and changing one JSON tree, `data_`, which holds the devices
 * by id and a command counter. Registering issues a token, and heartbeats, acknowledgements and
 * progress reports must present it before their device is touched. A command waits in its device's
 * queue until a heartbeat moves it to the delivered list and hands it out. Calls that use the tree
 * of an open state take the mutex, and those that change it save the whole tree before they
 * answer; the private helpers rely on their caller holding the lock.
 */
#include "console_state.hpp"

#include "common/clock.hpp"
#include "common/text.hpp"
#include "platform/platform.hpp"

namespace {

// A missing key and a value that is no string both give "", so callers need one test for either.
std::string text_of(const Json& request, const char* key) {
  auto found = request.find(key);
  return found != request.end() && found->is_string() ? found->get<std::string>() : "";
}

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

// One answer for both failures, so the caller does not learn whether the device id exists.
ConsoleState::Answer unauthorized() {
  return {401, Json{{"ok", false}, {"message", "unknown device or wrong token"}}};
}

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

// The result points into `data_`, so it may be used only while the caller keeps the lock. Null
// stands for an unknown device, a missing token or a wrong one.
Json* ConsoleState::authorized_device(const Json& request) {
  auto& devices = data_["devices"];
  auto device = devices.find(text_of(request, "device_id"));
  if (device == devices.end()) return nullptr;
  auto token = request.find("device_token");
  if (token == request.end() || !token->is_string()) return nullptr;
  return same_token(token->get<std::string>(), (*device)["token"].get<std::string>()) ? &*device
                                                                                      : nullptr;
}

ConsoleState::Answer ConsoleState::register_device(const Json& request) {
  std::lock_guard lock(mutex_);
  std::string device_id = text_of(request, "device_id"), order = text_of(request, "order_code");
  if (device_id.empty() || order.empty())
    return {400, Json{{"ok", false}, {"message", "device_id and order_code needed"}}};
  // Drawn before the tree is touched, so a failure leaves no half-registered device behind.
  std::uint8_t random[16];
  if (!platform::fill_random(random))
    return {500, Json{{"ok", false}, {"message", "no random source"}}};
  // Finds the existing entry or creates one. Registering again replaces the token, so the old one
  // stops working, while queued commands and history stay.
  Json& device = data_["devices"][device_id];
  device["order_code"] = order;
  // 16 random bytes become 32 hex digits.
  device["token"] = to_hex(random, sizeof random);
  device["hostname"] = text_of(request, "hostname");
  device["registered_at"] = now_rfc3339();
  for (const char* list : {"queue", "delivered", "acks", "progress"}) {
    if (!device.contains(list)) device[list] = Json::array();
  }
  save();
  return {200, Json{{"ok", true}, {"device_token", device["token"]}}};
}

ConsoleState::Answer ConsoleState::heartbeat(const Json& request) {
  std::lock_guard lock(mutex_);
  Json* device = authorized_device(request);
  if (device == nullptr) return unauthorized();
  (*device)["phase"] = request.value("phase", "");
  (*device)["message"] = request.value("message", "");
  (*device)["last_seen"] = now_rfc3339();
  // A copy, because the queue is emptied before the answer is built. Commands leave the queue when
  // they are handed out, not when they are acknowledged.
  Json commands = (*device)["queue"];
  for (const Json& command : commands) (*device)["delivered"].push_back(command);
  (*device)["queue"] = Json::array();
  save();
  return {200, Json{{"ok", true}, {"pending_commands", commands}}};
}

// Each call appends an entry, so a repeated acknowledgement is recorded again.
ConsoleState::Answer ConsoleState::acknowledge(const std::string& command_id, const Json& request) {
  std::lock_guard lock(mutex_);
  Json* device = authorized_device(request);
  if (device == nullptr) return unauthorized();
  (*device)["acks"].push_back(Json{{"id", command_id},
                                   {"ok", request.value("ok", false)},
                                   {"result", request.value("result", "")},
                                   {"at", now_rfc3339()}});
  save();
  return {200, Json{{"ok", true}}};
}

// The phase and message on the device are overwritten with the latest, while the list keeps every
// report. A report without a percentage stores null.
ConsoleState::Answer ConsoleState::progress(const Json& request) {
  std::lock_guard lock(mutex_);
  Json* device = authorized_device(request);
  if (device == nullptr) return unauthorized();
  (*device)["phase"] = request.value("phase", "");
  (*device)["message"] = request.value("message", "");
  (*device)["progress"].push_back(
      Json{{"phase", request.value("phase", "")},
           {"percent", request.contains("percent") ? request["percent"] : Json()},
           {"source", request.value("source", "")},
           {"message", request.value("message", "")},
           {"at", now_rfc3339()}});
  save();
  return {200, Json{{"ok", true}}};
}

ConsoleState::Answer ConsoleState::client_release() const {
  return {200, Json{{"version", "0.1.0"}, {"url", ""}, {"notes", ""}}};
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
