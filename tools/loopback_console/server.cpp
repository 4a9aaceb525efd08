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
                        const std::filesystem::path& files, FaultHook fault) {
  // Every API route asks the fault hook first; a scripted answer replaces the console's own.
  auto api = [fault](auto handle) {
    return [fault, handle](const httplib::Request& q, httplib::Response& r) {
      if (fault) {
        if (auto scripted = fault(q.target, q.body)) {
          r.status = scripted->status;
          r.set_content(scripted->body, scripted->content_type);
          return;
        }
      }
      handle(q, r);
    };
  };
  server.Post("/api/devices/register", api([&](const httplib::Request& q, httplib::Response& r) {
                with_body(q, r, [&](const Json& body) { return state.register_device(body); });
              }));
  server.Post("/api/devices/heartbeat", api([&](const httplib::Request& q, httplib::Response& r) {
                with_body(q, r, [&](const Json& body) { return state.heartbeat(body); });
              }));
  // The id is one path segment, percent-encoded; decoded, it may hold a "/".
  server.Post(R"(/api/commands/(.+)/ack)",
              api([&](const httplib::Request& q, httplib::Response& r) {
                std::string id = q.matches[1];
                with_body(q, r, [&](const Json& body) { return state.acknowledge(id, body); });
              }));
  server.Post("/api/devices/progress", api([&](const httplib::Request& q, httplib::Response& r) {
                with_body(q, r, [&](const Json& body) { return state.progress(body); });
              }));
  server.Get("/api/client/release", api([&](const httplib::Request&, httplib::Response& r) {
               send(r, state.client_release());
             }));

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
