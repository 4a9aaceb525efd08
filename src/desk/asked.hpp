#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "desk/channel.hpp"

// An answer the client asks the agent for while the window goes on (where the backup would go,
// which USB disks there are): one ask at a time, and one more once it ends when it was asked
// again meanwhile, since its answer is then of what was before.
namespace desk {

template <class T>
struct Asked {
  std::optional<T> result;  // the last answer
  bool running = false;
  bool again = false;
  std::optional<Receiver<T>> events;

  // The sender for a new ask's worker; none while one runs (another follows it then).
  std::optional<Sender<T>> begin(std::function<void()> wake) {
    if (running) {
      again = true;
      return std::nullopt;
    }
    running = true;
    again = false;
    auto [sender, receiver] = make_channel<T>(std::move(wake));
    events = std::move(receiver);
    return std::move(sender);
  }

  // Keeps `answer`; true when another ask is due.
  bool take(T answer) {
    running = false;
    events.reset();
    result = std::move(answer);
    return again;
  }

  // The answer when it has come; what `lost()` makes when the worker ended without one; else
  // none.
  template <class Lost>
  std::optional<T> arrived(Lost lost) {
    if (!events) return std::nullopt;
    auto received = events->try_receive();
    if (received.status == ReceiveStatus::Message) return std::move(*received.message);
    if (received.status == ReceiveStatus::Disconnected) return lost();
    return std::nullopt;
  }
};

}  // namespace desk
