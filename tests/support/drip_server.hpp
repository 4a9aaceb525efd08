#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A server on 127.0.0.1 that answers every request with `pieces` of raw HTTP (status line,
// head, body), sent one after the other, `pause` apart: what a hostile peer does to keep a
// client waiting. It stops at once when destroyed.
class DripServer {
 public:
  DripServer(std::vector<std::string> pieces, std::chrono::milliseconds pause);
  ~DripServer();
  DripServer(const DripServer&) = delete;
  DripServer& operator=(const DripServer&) = delete;

  std::string url(const std::string& path) const;

 private:
  void serve();

  std::vector<std::string> pieces_;
  std::chrono::milliseconds pause_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace testing_support
