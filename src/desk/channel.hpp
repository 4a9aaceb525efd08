#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// An unbounded channel of owned messages from one worker to the UI thread. Sending never
// blocks and is ignored once the receiver is gone; receiving never blocks and tells an empty
// channel from one whose sender is gone.
namespace desk {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace channel_detail {

template <class T>
struct State {
  std::mutex mutex;
  std::deque<T> queue;
  bool sender_alive = true;
  bool receiver_alive = true;
  std::function<void()> wake;  // called after each send, on the sender's thread
};

}  // namespace channel_detail

// A channel's two ends. `wake`, when given, runs after every send (the UI uses it to wake its
// frame loop); it must be safe to call from any thread.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::function<void()> wake = nullptr) {
  auto state = std::make_shared<channel_detail::State<T>>();
  state->wake = std::move(wake);
  return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
class Sender {
 public:
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    release();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues `message`; false (and nothing queued) when the receiver is gone.
  bool send(T message) {
    std::function<void()> wake;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(message));
      wake = state_->wake;
    }
    if (wake) wake();
    return true;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(std::function<void()>);
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  void release() {
    if (!state_) return;
    std::function<void()> wake;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
      wake = state_->wake;
    }
    if (wake) wake();  // a receiver waiting for the end should see it
    state_.reset();
  }
  std::shared_ptr<channel_detail::State<T>> state_;
};

// What a non-blocking receive found.
enum class ReceiveStatus { Message, Empty, Disconnected };

template <class T>
struct Received {
  ReceiveStatus status;
  std::optional<T> message;  // set when status is Message
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    release();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Receiver() { release(); }

  // The oldest message, or whether the channel is merely empty or will stay empty for ever.
  Received<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty()) {
      Received<T> received{ReceiveStatus::Message, std::move(state_->queue.front())};
      state_->queue.pop_front();
      return received;
    }
    return {state_->sender_alive ? ReceiveStatus::Empty : ReceiveStatus::Disconnected, {}};
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(std::function<void()>);
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
  }
  std::shared_ptr<channel_detail::State<T>> state_;
};

}  // namespace desk
