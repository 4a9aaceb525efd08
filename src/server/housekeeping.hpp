#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/store/pool.hpp"

// What the console writes apart from the requests, on a thread of its own: the devices' last-seen
// times in batches (the one fact of a heartbeat that may wait a moment: phases, acknowledgements
// and progress are committed before their answers), and old progress reports taken away in small
// batches.
namespace server {

// The last heartbeat of each device since the last write. Only devices whose token matched are
// noted, so it holds at most one entry per registered device.
class LastSeenBatch {
 public:
  void note(const std::string& device_id, std::int64_t at);
  std::vector<std::pair<std::string, std::int64_t>> take();

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::int64_t> seen_;
};

struct HousekeepingSettings {
  std::int64_t last_seen_every = 1000;  // milliseconds between writes of the batch
  // Progress reports older than this many days are taken away (0: kept for ever), at most
  // `progress_batch` rows a minute.
  std::int64_t keep_progress_days = 0;
  std::size_t progress_batch = 1000;
};

// Writes the batch every `last_seen_every` and takes old progress away, until `stop`; then writes
// what the batch holds a last time.
void keep_house(const HousekeepingSettings& settings, LastSeenBatch& batch, store::Pool& pool,
                const std::atomic<bool>& stop);

// One write of the batch and one round of the retention: for the thread above and for tests.
Result<void> write_last_seen(LastSeenBatch& batch, store::Pool& pool);
Result<std::int64_t> remove_old_progress(const HousekeepingSettings& settings, store::Pool& pool,
                                         std::int64_t now);

}  // namespace server
