#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/store/database.hpp"

// The connections the console's threads share: each request takes one for its length and
// gives it back. Connections are made as needed, up to the pool's size; a database that cannot
// be reached makes a request fail (503), never the console.
namespace store {

class Pool {
 public:
  Pool(std::string url, std::size_t size) : url_(std::move(url)), size_(size) {}

  class Lease {
   public:
    Lease(Pool& pool, std::unique_ptr<Database> database)
        : pool_(&pool), database_(std::move(database)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (database_) pool_->give_back(std::move(database_));
    }
    Database& operator*() const { return *database_; }
    Database* operator->() const { return database_.get(); }

   private:
    Pool* pool_;
    std::unique_ptr<Database> database_;
  };

  Result<Lease> take();
  // A connection already open (the one the schema was brought up to date on).
  void adopt(std::unique_ptr<Database> database);

 private:
  void give_back(std::unique_ptr<Database> database);

  std::string url_;
  std::size_t size_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Database>> idle_;
  std::size_t open_ = 0;
};

}  // namespace store
