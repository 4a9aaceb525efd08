#include "server/store/pool.hpp"

namespace store {

Result<Pool::Lease> Pool::take() {
  std::unique_lock lock(mutex_);
  returned_.wait(lock, [&] { return !idle_.empty() || open_ < size_; });
  if (!idle_.empty()) {
    auto database = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(database));
  }
  ++open_;
  lock.unlock();
  auto opened = open_database(url_, Use::Serving);
  if (!opened) {
    std::lock_guard again(mutex_);
    --open_;
    returned_.notify_one();
    return pass_on(opened);
  }
  return Lease(*this, std::move(*opened));
}

void Pool::adopt(std::unique_ptr<Database> database) {
  std::lock_guard lock(mutex_);
  ++open_;
  idle_.push_back(std::move(database));
  returned_.notify_one();
}

void Pool::give_back(std::unique_ptr<Database> database) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(database));
  returned_.notify_one();
}

}  // namespace store
