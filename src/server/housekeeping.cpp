#include "server/housekeeping.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/clock.hpp"
#include "server/store/store.hpp"

namespace server {

namespace {

constexpr std::int64_t kDay = 24 * 60 * 60 * 1000;
constexpr std::int64_t kRetentionEvery = 60 * 1000;

}  // namespace

void LastSeenBatch::note(const std::string& device_id, std::int64_t at) {
  std::lock_guard lock(mutex_);
  auto [entry, added] = seen_.try_emplace(device_id, at);
  if (!added && entry->second < at) entry->second = at;
}

std::vector<std::pair<std::string, std::int64_t>> LastSeenBatch::take() {
  std::unordered_map<std::string, std::int64_t> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(seen_);
  }
  return {taken.begin(), taken.end()};
}

Result<void> write_last_seen(LastSeenBatch& batch, store::Pool& pool) {
  auto seen = batch.take();
  if (seen.empty()) return {};
  auto lease = pool.take();
  if (lease) {
    store::Store store(**lease);
    if (auto written = store.write_last_seen(seen); written) return {};
  }
  // Not written (the database away a moment): kept for the next round, unless newer came.
  for (const auto& [device, at] : seen) batch.note(device, at);
  return fail("the last-seen times could not be written; they are kept for the next round");
}

Result<std::int64_t> remove_old_progress(const HousekeepingSettings& settings, store::Pool& pool,
                                         std::int64_t now) {
  if (settings.keep_progress_days <= 0) return 0;
  auto lease = pool.take();
  if (!lease) return pass_on(lease);
  store::Store store(**lease);
  return store.remove_progress_before(now - settings.keep_progress_days * kDay,
                                      settings.progress_batch);
}

void keep_house(const HousekeepingSettings& settings, LastSeenBatch& batch, store::Pool& pool,
                const std::atomic<bool>& stop) {
  std::int64_t next_retention = now_unix_ms();
  while (!stop.load()) {
    auto until = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(std::max<std::int64_t>(settings.last_seen_every, 10));
    // A stop is seen within 50 ms; an idle console wakes twenty times a second, no more.
    while (!stop.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
    (void)write_last_seen(batch, pool);
    if (std::int64_t now = now_unix_ms(); now >= next_retention) {
      (void)remove_old_progress(settings, pool, now);
      next_retention = now + kRetentionEvery;
    }
  }
  (void)write_last_seen(batch, pool);
}

}  // namespace server
