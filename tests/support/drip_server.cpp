/*
 * Answers connections one at a time on a background thread, sending fixed pieces of raw bytes with
 * pauses between them and then closing. The constructor opens the listener before starting the
 * thread, so url() has its port at once. The destructor raises a flag that the thread's waits look
 * at, then joins it.
 */
#include "drip_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/loopback_listener.hpp"

namespace testing_support {

DripServer::DripServer(std::vector<std::string> pieces, std::chrono::milliseconds pause)
    : pieces_(std::move(pieces)), pause_(pause) {
  listener_ = listen_on_loopback(8, port_);
  thread_ = std::thread([this] { serve(); });
}

DripServer::~DripServer() {
  stopping_ = true;
  thread_.join();
  // Closed only after the join, because the thread polls this descriptor until it ends.
  close(listener_);
}

std::string DripServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void DripServer::serve() {
  // Every wait is a short poll that looks at `stopping_`, so the destructor never waits long.
  auto wait_for = [this](int fd, short events) {
    pollfd ready{fd, events, 0};
    while (!stopping_) {
      // Errors and hang-ups also make poll() return, so true means only that the next call will
      // not block; its result tells the rest.
      if (poll(&ready, 1, 20) > 0) return true;
    }
    return false;
  };
  while (wait_for(listener_, POLLIN)) {
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Read the request's head; the body, if any, is left unread.
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && wait_for(client, POLLIN)) {
      ssize_t got = read(client, buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      const std::string& piece = pieces_[i];
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // would end the test process. A short send also gives up on this client.
      if (!wait_for(client, POLLOUT) || send(client, piece.data(), piece.size(), MSG_NOSIGNAL) !=
                                            static_cast<ssize_t>(piece.size()))
        break;
      // No pause follows the last piece: three pieces 100 ms apart take about 200 ms.
      if (i + 1 == pieces_.size()) break;
      auto until = std::chrono::steady_clock::now() + pause_;
      while (!stopping_ && std::chrono::steady_clock::now() < until) usleep(10'000);
    }
    close(client);
  }
}

}  // namespace testing_support
