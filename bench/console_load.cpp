// The console's load: `seed DATABASE COUNT TOKENS` registers COUNT devices straight into the
// store (an order each), writing "device token" lines to TOKENS; `beat PORT TOKENS SECONDS
// THREADS [PATH]` heartbeats them from THREADS threads for SECONDS, each request on a new
// connection as the agent makes them, and prints the rate and the latencies.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "server/secrets.hpp"
#include "server/store/migrations.hpp"
#include "server/store/store.hpp"
#include "wire/endpoints.hpp"
#include "wire/records.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int seed(const std::string& url, long count, const std::string& tokens_file) {
  auto database = store::open_database(url);
  if (!database) {
    std::fprintf(stderr, "%s\n", database.error().render().c_str());
    return 1;
  }
  if (auto migrated = store::migrate(**database, 0); !migrated) {
    std::fprintf(stderr, "%s\n", migrated.error().render().c_str());
    return 1;
  }
  // Seeding is not what is measured: its commits need not wait for the disk.
  (void)(*database)->run_script((*database)->engine() == store::Engine::Postgres
                                    ? "SET synchronous_commit = off"
                                    : "PRAGMA synchronous = OFF");
  store::Store records(**database);
  std::ofstream tokens(tokens_file);
  for (long i = 0; i < count; ++i) {
    std::string order = "BENCH-" + std::to_string(i), device = "bench-" + std::to_string(i);
    std::string token = secrets::new_token();
    if (!records.create_order(order, "", {"bench", "local"}, 0) ||
        !records.register_device({device, order, "h", "windows", "x86_64", "1"},
                                 secrets::token_hash(token), 0)) {
      std::fprintf(stderr, "seeding failed at %ld\n", i);
      return 1;
    }
    tokens << device << ' ' << token << '\n';
  }
  return 0;
}

// One request on a connection of its own; true for a 200.
bool one_request(int port, const std::string& request) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  bool ok = false;
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(s, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    std::string answer;
    char buffer[4096];
    for (;;) {
      ssize_t got = recv(s, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(got));
      // The whole answer: its head and as many bytes as it says.
      auto head_end = answer.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      auto length_at = answer.find("Content-Length: ");
      if (length_at == std::string::npos || length_at > head_end) break;
      std::size_t length = std::stoul(answer.substr(length_at + 16));
      if (answer.size() >= head_end + 4 + length) break;
    }
    ok = answer.starts_with("HTTP/1.1 200");
  }
  close(s);
  return ok;
}

int beat(int port, const std::string& tokens_file, int seconds, int threads, std::string path) {
  std::vector<std::pair<std::string, std::string>> devices;
  std::ifstream tokens(tokens_file);
  for (std::string device, token; tokens >> device >> token;) devices.emplace_back(device, token);
  if (devices.empty()) return 1;
  if (path.empty()) path = std::string(wire::kHeartbeatPath);
  std::atomic<long> failures = 0;
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(threads));
  auto until = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (std::size_t i = static_cast<std::size_t>(t); Clock::now() < until; i += threads) {
        const auto& [device, token] = devices[i % devices.size()];
        std::string body = to_compact_json(wire::to_json(
            wire::HeartbeatRequest{device, std::nullopt, token, "registered", "", "1"}));
        std::string request = "POST " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Content-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
        auto start = Clock::now();
        bool ok = one_request(port, request);
        auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        latencies[static_cast<std::size_t>(t)].push_back(took);
        if (!ok) ++failures;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  std::vector<double> all;
  for (auto& some : latencies) all.insert(all.end(), some.begin(), some.end());
  std::sort(all.begin(), all.end());
  if (all.empty()) return 1;
  auto at = [&](double q) {
    return all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))];
  };
  std::printf("%.0f/s p50 %.2f ms p99 %.2f ms (%zu requests, %ld failed)\n",
              static_cast<double>(all.size()) / seconds, at(0.50), at(0.99), all.size(),
              failures.load());
  return failures.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!secrets::start()) return 1;
  if (args.size() == 4 && args[0] == "seed") return seed(args[1], std::stol(args[2]), args[3]);
  if ((args.size() == 5 || args.size() == 6) && args[0] == "beat")
    return beat(std::stoi(args[1]), args[2], std::stoi(args[3]), std::stoi(args[4]),
                args.size() == 6 ? args[5] : "");
  std::fprintf(stderr,
               "usage: console_load seed DATABASE COUNT TOKENS | beat PORT TOKENS SECONDS THREADS "
               "[PATH]\n");
  return 2;
}
