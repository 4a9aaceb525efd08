#include "server.hpp"

#include <memory>
#include <thread>

#include "wire/endpoints.hpp"

namespace {

void send(httplib::Response& response, const ConsoleState::Answer& answer) {
  response.status = answer.status;
  response.set_content(to_compact_json(answer.body), "application/json");
}

// Runs `call` on the request's JSON body; a body that is not JSON is a 400.
template <class Call>
void with_body(const httplib::Request& request, httplib::Response& response, Call call) {
  auto body = parse_json(request.body);
  // Valid JSON that is an array or a plain value is refused too, so `call` can look up keys
  // without checking the type.
  if (!body || !body->is_object()) {
    send(response, {400, Json{{"ok", false}, {"message", "body is not a JSON object"}}});
    return;
  }
  send(response, call(*body));
}

void send_scripted(httplib::Response& response, ScriptedAnswer answer) {
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  // Without a pause the body goes out in one piece and its length is known; the chunked path below
  // is only for slow answers.
  if (answer.pause_per_byte.count() == 0) {
    response.set_content(answer.body, answer.content_type);
    return;
  }
  // The provider runs after this function has returned, so it must own the body. Sharing it lets
  // copies of the lambda use the same string.
  auto body = std::make_shared<std::string>(std::move(answer.body));
  auto pause = answer.pause_per_byte;
  // Each call sends one byte, with `offset` counting those already sent. A body of 2 bytes takes
  // three calls, the last of which pauses as well and then finishes. Naps are whole 20 ms steps,
  // so a pause of 50 ms really lasts at least 60.
  response.set_chunked_content_provider(
      answer.content_type, [body, pause](std::size_t offset, httplib::DataSink& sink) {
        // In short naps, so that a client that gave up (or a server that stops) ends it.
        for (auto slept = std::chrono::milliseconds(0); slept < pause;
             slept += std::chrono::milliseconds(20)) {
          // Returning false abandons the response instead of finishing it.
          if (!sink.is_writable()) return false;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        return sink.write(body->data() + offset, 1);
      });
}

}  // namespace

void add_console_routes(httplib::Server& server, ConsoleState& state,
                        const std::filesystem::path& files, FaultHook fault) {
  // Every API route asks the fault hook first; a scripted answer replaces the console's own.
  auto api = [fault](auto handle) {
    return [fault, handle](const httplib::Request& q, httplib::Response& r) {
      if (fault) {
        if (auto scripted = fault(q.target, q.body)) {
          send_scripted(r, std::move(*scripted));
          return;
        }
      }
      handle(q, r);
    };
  };
  server.Post(std::string(wire::kRegisterPath),
              api([&](const httplib::Request& q, httplib::Response& r) {
                with_body(q, r, [&](const Json& body) { return state.register_device(body); });
              }));
  server.Post(std::string(wire::kHeartbeatPath),
              api([&](const httplib::Request& q, httplib::Response& r) {
                with_body(q, r, [&](const Json& body) { return state.heartbeat(body); });
              }));
  // The id is one path segment, percent-encoded; decoded, it may hold a "/" or a line break.
  server.Post(wire::ack_path_pattern(), api([&](const httplib::Request& q, httplib::Response& r) {
                std::string id = q.matches[1];
                with_body(q, r, [&](const Json& body) { return state.acknowledge(id, body); });
              }));
  server.Post(std::string(wire::kProgressPath),
              api([&](const httplib::Request& q, httplib::Response& r) {
                with_body(q, r, [&](const Json& body) { return state.progress(body); });
              }));
  server.Get(
      std::string(wire::kClientReleasePath),
      api([&](const httplib::Request&, httplib::Response& r) { send(r, state.client_release()); }));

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
