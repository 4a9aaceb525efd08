#pragma once

#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A real HTTP server on 127.0.0.1 with a free port, inside the test process. Routes are added
// on `http()` before start(); every request that reaches it is recorded.
class LoopbackServer {
 public:
  struct Request {
    std::string method;
    std::string target;  // as sent: a path, or a whole URL when sent to a proxy
    std::string body;    // only what the handler records: bodies are read after routing begins
    httplib::Headers headers;
  };

  LoopbackServer();
  ~LoopbackServer();

  httplib::Server& http() { return server_; }
  // Listens on a free port, or on `port` (to come back where an earlier server was).
  void start(int port = 0);
  int port() const { return port_; }
  std::string url(const std::string& path) const;

  std::vector<Request> requests() const;
  std::size_t request_count() const;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port();

}  // namespace testing_support
