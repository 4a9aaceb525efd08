/*
 * Serves one in-memory file over hand-written HTTP/1.1, with faults that can be switched on for
 * each answer. One thread accepts connections and gives each its own thread, which reads request
 * heads, picks the faults, and sends the answer until the connection ends. The mutex guards the
 * content, its version, the faults and the lists, while the counters are atomic. Each request
 * works on a copy taken under the lock, so a change of content does not touch an answer under way.
 * Waits are cut into short steps that check stopping_, so the destructor can join all threads.
 */
#include "range_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "common/sha256.hpp"
#include "support/loopback_listener.hpp"

namespace testing_support {

namespace {

// Finds a header by name, ignoring case, and returns its value without leading spaces, or "" when
// absent. The search starts after the first line break, so the request line is never matched.
// `head` must keep the line break of its last header, which marks where that value ends.
std::string header_of(const std::string& head, std::string_view name) {
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    // Keeps the comparison and the look at the colon inside the string.
    if (head.size() - at < name.size() + 1) break;
    bool same = std::equal(name.begin(), name.end(), head.begin() + static_cast<long>(at),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); });
    if (same && head[at + name.size()] == ':') {
      std::size_t begin = head.find_first_not_of(' ', at + name.size() + 1);
      std::size_t end = head.find("\r\n", at);
      return begin < end ? head.substr(begin, end - begin) : "";
    }
  }
  return "";
}

// Reads leading digits and stops at the first other character; text without leading digits gives
// 0.
std::uint64_t number(std::string_view text) {
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

RangeServer::RangeServer(std::string content) : content_(std::move(content)) {
  listener_ = listen_on_loopback(64, port_);
  // Started last, because accept_loop polls listener_ at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters: with the acceptor joined, no client or thread can be added any more. The
// shutdown wakes threads blocked in send, and the lock is released before the joins because
// serve() takes it on its way out.
RangeServer::~RangeServer() {
  stopping_ = true;
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int client : clients_) shutdown(client, SHUT_RDWR);
  }
  for (std::thread& thread : threads_) thread.join();
  close(listener_);
}

void RangeServer::set_content(std::string content, bool same_validator) {
  std::lock_guard lock(mutex_);
  content_ = std::move(content);
  // The version makes both the ETag and Last-Modified, so they change together.
  if (!same_validator) ++version_;
}

// serve() counts the faults down in faults_ itself, so setting them again also renews the counts.
void RangeServer::set_faults(const Faults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}

std::string RangeServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string RangeServer::sha256() const {
  std::lock_guard lock(mutex_);
  return Sha256::hex(content_);
}

std::size_t RangeServer::requests() const {
  std::lock_guard lock(mutex_);
  // One entry is added for each request for the file, "" included; checksum requests add none.
  return ranges_asked_.size();
}

std::vector<std::string> RangeServer::ranges_asked() const {
  std::lock_guard lock(mutex_);
  return ranges_asked_;
}

// Clearing the list also restarts the count behind change_after_requests. Connections still open
// stay counted, so the next one to open sets the maximum to the number then open.
void RangeServer::reset_counts() {
  std::lock_guard lock(mutex_);
  ranges_asked_.clear();
  body_bytes_ = 0;
  most_connections_ = 0;
}

void RangeServer::accept_loop() {
  pollfd ready{listener_, POLLIN, 0};
  while (!stopping_) {
    // The 20 ms limit is how soon a stop is noticed when nobody connects.
    if (poll(&ready, 1, 20) <= 0) continue;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // A small send buffer: what counts as sent is close to what the client has received.
    int buffer = 64 * 1024;
    setsockopt(client, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    std::lock_guard lock(mutex_);
    clients_.push_back(client);
    threads_.emplace_back([this, client] { serve(client); });
  }
}

// Returns true only when all bytes were handed over; a stop midway counts as failure. MSG_NOSIGNAL
// turns a closed peer into an error instead of a SIGPIPE that would end the test process.
bool RangeServer::send_all(int client, std::string_view bytes) {
  while (!bytes.empty() && !stopping_) {
    ssize_t sent = send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return bytes.empty();
}

void RangeServer::serve(int client) {
  int now = ++connections_;
  // Raises the maximum without a lock: a failed exchange reloads `most`, and the loop ends once
  // another thread has stored a value at least as high.
  for (int most = most_connections_;
       now > most && !most_connections_.compare_exchange_weak(most, now);) {
  }
  using Clock = std::chrono::steady_clock;
  auto opened = Clock::now();
  std::uint64_t sent_here = 0;  // body bytes on this connection, for its throttle
  // Bytes read past the end of one head stay here for the next request.
  std::string pending;
  char buffer[16 * 1024];
  while (!stopping_) {
    // One request's head.
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      pollfd ready{client, POLLIN, 0};
      // Leaves `end` at npos, which closes the connection below; a head over 64 KiB ends the same
      // way.
      if (stopping_ || pending.size() > 64 * 1024) break;
      if (poll(&ready, 1, 20) <= 0) continue;
      ssize_t got = read(client, buffer, sizeof buffer);
      if (got <= 0) {
        end = std::string::npos;
        pending.clear();
        break;
      }
      pending.append(buffer, static_cast<std::size_t>(got));
    }
    if (end == std::string::npos) break;
    // Keeps the last header's line break, which header_of needs.
    std::string head = pending.substr(0, end + 2);
    pending.erase(0, end + 4);
    std::string target = head.substr(head.find(' ') + 1);
    target = target.substr(0, target.find(' '));

    std::string content, etag, modified;
    Faults faults;
    bool fail_now = false, cut_now = false, stall_now = false, pause_now = false;
    {
      std::lock_guard lock(mutex_);
      content = target.ends_with(".sha256") ? Sha256::hex(content_) + "  file\n" : content_;
      etag = "\"v" + std::to_string(version_) + "\"";
      // The day stays one digit: version 1 gives 02, version 8 gives 09, version 9 gives 01, so
      // dates repeat every nine versions.
      modified = "Mon, 0" + std::to_string(1 + version_ % 9) + " Jun 2026 10:00:00 GMT";
      faults = faults_;
      if (!target.ends_with(".sha256")) {
        ranges_asked_.push_back(header_of(head, "Range"));
        // A request uses up at most one of failure, cut and stall, in that order: with one failure
        // and one cut set, the first request fails and the second is cut. A pause can join a cut
        // or a stall.
        if (faults_.failures > 0) fail_now = faults_.failures-- > 0;
        if (!fail_now && faults_.cuts > 0) cut_now = faults_.cuts-- > 0;
        if (!fail_now && !cut_now && faults_.stalls > 0) stall_now = faults_.stalls-- > 0;
        if (!fail_now && faults_.pauses > 0) pause_now = faults_.pauses-- > 0;
        // The count already includes this request, and the equality makes the change happen once.
        if (faults_.change_after_requests > 0 &&
            static_cast<int>(ranges_asked_.size()) == faults_.change_after_requests) {
          content_ = faults_.change_to;  // this answer still sends what it began with
          ++version_;
        }
      }
    }
    for (auto until = Clock::now() + faults.head_delay; !stopping_ && Clock::now() < until;) {
      usleep(1000);
    }
    if (fail_now) {
      std::string answer = "HTTP/1.1 " + std::to_string(faults.failure_status) +
                           " Failed\r\nContent-Length: 0\r\n\r\n";
      if (!send_all(client, answer)) break;
      continue;
    }

    // `last` is inclusive. An empty file has no last byte, so its length is set to 0 separately
    // below.
    std::uint64_t size = content.size(), first = 0, last = size == 0 ? 0 : size - 1;
    bool partial = false;
    std::string range = header_of(head, "Range");
    std::string if_range = header_of(head, "If-Range");
    // An If-Range that matches neither validator drops the range, and the whole file goes out as a
    // 200.
    bool range_applies =
        !range.empty() && !faults.ignore_ranges &&
        (if_range.empty() || if_range == etag || if_range == modified || faults.ignore_if_range);
    if (range_applies && range.starts_with("bytes=")) {
      std::string_view bounds = std::string_view(range).substr(6);
      std::size_t dash = bounds.find('-');
      first = number(bounds.substr(0, dash));
      // With an empty file, every range that gets this far ends here.
      if (first >= size) {
        std::string answer = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                             std::to_string(size) + "\r\nContent-Length: 0\r\n\r\n";
        if (!send_all(client, answer)) break;
        continue;
      }
      // For 1000 bytes, "bytes=100-199" gives a length of 100, "bytes=900-" runs to 999, and
      // "bytes=900-5000" is held to 999 too.
      if (dash + 1 < bounds.size())
        last = std::min<std::uint64_t>(number(bounds.substr(dash + 1)), size - 1);
      partial = true;
    }
    std::uint64_t length = size == 0 ? 0 : last - first + 1;
    std::string answer = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    if (partial) {
      // Only the header is shifted; the body still holds the bytes asked for.
      std::uint64_t shift = faults.wrong_content_range ? 1 : 0;
      answer += "Content-Range: bytes " + std::to_string(first + shift) + "-" +
                std::to_string(last + shift) + "/" + std::to_string(size) + "\r\n";
    }
    answer +=
        "Content-Length: " + std::to_string(static_cast<std::int64_t>(length) + faults.length_lie) +
        "\r\n";
    if (faults.validators && !target.ends_with(".sha256")) {
      answer += "ETag: " + etag + "\r\nLast-Modified: " + modified + "\r\n";
    }
    answer += "Accept-Ranges: bytes\r\n\r\n";
    if (!send_all(client, answer)) break;

    // The head has announced the full length, so a lower limit leaves the client short of bytes.
    std::uint64_t limit = length;
    if (cut_now) limit = std::min(limit, faults.cut_after);
    if (stall_now) limit = std::min(limit, faults.stall_after);
    bool alive = true;
    for (std::uint64_t done = 0; done < limit && alive && !stopping_;) {
      std::size_t chunk =
          static_cast<std::size_t>(std::min<std::uint64_t>(limit - done, 16 * 1024));
      // Paced from the opening of the connection across all its answers: at 65536 bytes per
      // second, the chunk after the first 32768 bytes is due at 500 ms.
      if (faults.bytes_per_second > 0) {
        auto due =
            opened + std::chrono::microseconds(sent_here * 1'000'000 / faults.bytes_per_second);
        while (!stopping_ && Clock::now() < due) usleep(1000);
      }
      if (pause_now && done == faults.pause_after) {
        for (auto until = Clock::now() + faults.pause_for; !stopping_ && Clock::now() < until;) {
          usleep(1000);
        }
      }
      // Trims the chunk so that `done` lands exactly on pause_after: for 20000 the chunks are
      // 16384 and 3616, then the pause.
      if (pause_now && done < faults.pause_after) {
        chunk = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, faults.pause_after - done));
      }
      alive = send_all(client, std::string_view(content).substr(first + done, chunk));
      if (alive) {
        done += chunk;
        sent_here += chunk;
        body_bytes_ += chunk;
      }
    }
    if (!alive) break;
    if (cut_now) break;
    if (stall_now) {
      // Silent until the client gives up and closes, or the server stops.
      pollfd ready{client, POLLIN, 0};
      while (!stopping_) {
        if (poll(&ready, 1, 20) > 0 && read(client, buffer, sizeof buffer) <= 0) break;
      }
      break;
    }
    if (faults.length_lie > 0) break;  // the body ends short of what was announced
  }
  --connections_;
  // Removal and close share one lock, so the destructor cannot shut down a descriptor number that
  // has since been reused.
  std::lock_guard lock(mutex_);
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
  close(client);
}

}  // namespace testing_support
