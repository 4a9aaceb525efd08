// A console for development and tests, on 127.0.0.1 only:
//   tarvik-console serve [--port 8787] [--state console-state.json] [--files DIR]
//   tarvik-console queue --device ID --kind KIND [--payload JSON] [--port 8787]
//   tarvik-console devices [--port 8787]
#include <httplib.h>

#include <CLI/CLI.hpp>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <thread>

#include "console_state.hpp"
#include "server.hpp"

namespace {

int serve(int port, const std::string& state_file, const std::string& files) {
  auto state = ConsoleState::open(state_file);
  if (!state) {
    std::cerr << "error: " << state.error().render() << "\n";
    return 1;
  }
  // SIGINT and SIGTERM are taken by sigwait on this thread, not by a handler: stopping the
  // server is not something a signal handler may do. Blocked before any thread starts, so that
  // every thread inherits the mask.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  httplib::Server server;
  add_console_routes(server, **state, files);
  if (!server.bind_to_port("127.0.0.1", port)) {
    std::cerr << "error: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::cout << "console listening on http://127.0.0.1:" << port << " (state " << state_file << ")"
            << std::endl;
  std::thread listening([&] {
    server.listen_after_bind();
    kill(getpid(), SIGTERM);  // the server stopped on its own: end the wait below too
  });
  int signal = 0;
  sigwait(&ending, &signal);
  server.stop();
  listening.join();
  return 0;
}

int ask(int port, const std::string& path, const std::string& body) {
  httplib::Client client("127.0.0.1", port);
  auto answer = body.empty() ? client.Get(path) : client.Post(path, body, "application/json");
  if (!answer) {
    std::cerr << "error: no console on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::cout << answer->body << (answer->body.ends_with('\n') ? "" : "\n");
  return answer->status == 200 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Loopback console for development and tests", "tarvik-console");
  app.require_subcommand(1);
  int port = 8787;
  std::string state_file = "console-state.json", files, device, kind, payload = "null";
  auto* serve_command = app.add_subcommand("serve", "Serve the console API on 127.0.0.1");
  serve_command->add_option("--port", port);
  serve_command->add_option("--state", state_file, "JSON file the console keeps its state in");
  serve_command->add_option("--files", files, "Directory served under /files/");
  auto* queue_command = app.add_subcommand("queue", "Queue a command for a device");
  queue_command->add_option("--port", port);
  queue_command->add_option("--device", device)->required();
  queue_command->add_option("--kind", kind)->required();
  queue_command->add_option("--payload", payload, "The command's payload as JSON");
  auto* devices_command = app.add_subcommand("devices", "List the devices and what they reported");
  devices_command->add_option("--port", port);
  CLI11_PARSE(app, argc, argv);

  if (serve_command->parsed()) return serve(port, state_file, files);
  if (queue_command->parsed()) {
    auto parsed = parse_json(payload);
    if (!parsed) {
      std::cerr << "error: --payload: " << parsed.error().render() << "\n";
      return 2;
    }
    return ask(port, "/admin/queue",
               to_compact_json(Json{{"device_id", device}, {"kind", kind}, {"payload", *parsed}}));
  }
  return ask(port, "/admin/devices", "");
}
