#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/platform.hpp"

// What the window and a flow's worker share while the flow runs: the stopper that ends the
// agent it runs (and whatever that started), and the answer to the one question a flow asks,
// whether to go on after an incomplete backup. Either side may come first.
namespace desk {

class FlowControl {
 public:
  // Worker side: waits until the question is answered; no when the flow was stopped.
  bool wait_for_answer();
  platform::ChildStopper& stopper() { return stopper_; }

  // Window side.
  void answer(bool go_on);
  // Ends the agent running now, refuses any later one, and answers a waiting question no.
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable answered_;
  std::optional<bool> answer_;
  platform::ChildStopper stopper_;
};

}  // namespace desk
