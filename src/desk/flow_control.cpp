/*
 * Blocks the worker on a condition variable until a first answer is stored; later ones, including
 * the no from stop, cannot change it.
 */
#include "desk/flow_control.hpp"

namespace desk {

bool FlowControl::wait_for_answer() {
  std::unique_lock lock(mutex_);
  answered_.wait(lock, [&] { return answer_.has_value(); });
  return *answer_;
}

void FlowControl::answer(bool go_on) {
  {
    std::lock_guard lock(mutex_);
    if (!answer_) answer_ = go_on;
  }
  answered_.notify_all();
}

void FlowControl::stop() {
  stopper_.stop();
  answer(false);
}

}  // namespace desk
