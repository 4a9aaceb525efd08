#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A file server on 127.0.0.1 that answers ranges, sends validators, and misbehaves on demand:
// what a download meets on a real network. Every path serves the file, except that a path
// ending in ".sha256" serves its checksum. Connections are kept alive and served at once.
class RangeServer {
 public:
  struct Faults {
    // The first `cuts` answers close the connection after this many bytes of body.
    std::uint64_t cut_after = 0;
    int cuts = 0;
    // The first `stalls` answers stop sending after this many bytes and keep the connection.
    std::uint64_t stall_after = 0;
    int stalls = 0;
    // The first `failures` requests are answered with `failure_status` and no body.
    int failures = 0;
    int failure_status = 503;
    // The first `pauses` answers go silent for `pause_for` after this many bytes of body, then
    // send the rest of what they began with.
    std::uint64_t pause_after = 0;
    int pauses = 0;
    std::chrono::milliseconds pause_for{0};
    // After this many requests for the file, it holds `change_to` (with a new validator).
    int change_after_requests = 0;
    std::string change_to;
    bool ignore_ranges = false;          // a range is answered with the whole file (200)
    bool ignore_if_range = false;        // a range is answered even when If-Range no longer holds
    bool wrong_content_range = false;    // a 206 names bytes one past those asked for
    std::int64_t length_lie = 0;         // added to every Content-Length sent
    bool validators = true;              // ETag and Last-Modified
    std::uint64_t bytes_per_second = 0;  // for each connection; 0: as fast as it goes
    std::chrono::milliseconds head_delay{0};  // before every answer
  };

  explicit RangeServer(std::string content);
  ~RangeServer();
  RangeServer(const RangeServer&) = delete;
  RangeServer& operator=(const RangeServer&) = delete;

  // Serves other bytes from now on, with a new validator unless `same_validator` (a server
  // that lies about its file).
  void set_content(std::string content, bool same_validator = false);
  void set_faults(const Faults& faults);

  std::string url(const std::string& path) const;
  std::string sha256() const;  // of the content served now

  std::uint64_t body_bytes_sent() const { return body_bytes_.load(); }
  std::size_t requests() const;
  // The Range header of each request for the file, "" for none.
  std::vector<std::string> ranges_asked() const;
  int most_connections_at_once() const { return most_connections_.load(); }
  void reset_counts();

 private:
  void accept_loop();
  void serve(int client);
  bool send_all(int client, std::string_view bytes);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  std::string content_;
  int version_ = 1;
  Faults faults_;
  std::vector<std::string> ranges_asked_;
  std::atomic<std::uint64_t> body_bytes_ = 0;
  std::atomic<int> connections_ = 0;
  std::atomic<int> most_connections_ = 0;
  std::vector<int> clients_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace testing_support
