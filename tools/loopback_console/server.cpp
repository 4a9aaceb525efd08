#include "server.hpp"

namespace {

void send(httplib::Response& response, const ConsoleState::Answer& answer) {
  response.status = answer.status;
  response.set_content(to_compact_json(answer.body), "application/json");
}

// Runs `call` on the request's JSON body; a body that is not JSON is a 400.
template <class Call>
void with_body(const httplib::Request& request, httplib::Response& response, Call call) {
  auto body = parse_json(request.body);
  if (!body || !body->is_object()) {
    send(response, {400, Json{{"ok", false}, {"message", "body is not a JSON object"}}});
    return;
  }
  send(response, call(*body));
}

}  // namespace

void add_console_routes(httplib::Server& server, ConsoleState& state,
                        const std::filesystem::path& files) {
  server.Post("/api/devices/register", [&](const httplib::Request& q, httplib::Response& r) {
    with_body(q, r, [&](const Json& body) { return state.register_device(body); });
  });
  server.Post("/api/devices/heartbeat", [&](const httplib::Request& q, httplib::Response& r) {
    with_body(q, r, [&](const Json& body) { return state.heartbeat(body); });
  });
  server.Post(R"(/api/commands/([^/]+)/ack)", [&](const httplib::Request& q, httplib::Response& r) {
    std::string id = httplib::detail::decode_url(q.matches[1], false);
    with_body(q, r, [&](const Json& body) { return state.acknowledge(id, body); });
  });
  server.Post("/api/devices/progress", [&](const httplib::Request& q, httplib::Response& r) {
    with_body(q, r, [&](const Json& body) { return state.progress(body); });
  });
  server.Get("/api/client/release", [&](const httplib::Request&, httplib::Response& r) {
    send(r, state.client_release());
  });

  server.Get("/admin/devices", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(to_pretty_json(state.devices()) + "\n", "application/json");
  });
  server.Post("/admin/queue", [&](const httplib::Request& q, httplib::Response& r) {
    with_body(q, r, [&](const Json& body) -> ConsoleState::Answer {
      auto id = state.queue_command(body.value("device_id", ""), body.value("kind", ""),
                                    body.contains("payload") ? body["payload"] : Json());
      if (!id) return {404, Json{{"ok", false}, {"message", id.error().render()}}};
      return {200, Json{{"ok", true}, {"id", *id}}};
    });
  });
  if (!files.empty()) server.set_mount_point("/files", files.string());
}
