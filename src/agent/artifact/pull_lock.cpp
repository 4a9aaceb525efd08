/*
 * Takes a lock file for one process at a time, either failing at once when it is held or polling
 * until a limit has passed. The returned file is the lock, so the caller keeps it for as long as
 * the work lasts.
 */
#include "agent/artifact/pull_lock.hpp"

#include <string>
#include <thread>

#include "common/path_text.hpp"

Result<platform::File> lock_pull(const std::filesystem::path& lock, std::string_view what) {
  return hold_lock(lock, "another pull of " + std::string(what) + " is running");
}

Result<platform::File> hold_lock(const std::filesystem::path& lock, const std::string& busy) {
  auto held = platform::File::try_lock(lock);
  if (!held) {
    // Not ours to lock (a link, another user's file): out of the way, then ours.
    std::error_code ignored;
    std::filesystem::remove(lock, ignored);
    held = platform::File::try_lock(lock);
  }
  if (!held) return pass_on(held);
  // An empty result means another holder, unlike the error above, so the lock file is left alone.
  if (!*held) return fail(busy);
  return std::move(**held);
}

Result<platform::File> wait_for_lock(const std::filesystem::path& lock, std::string_view what,
                                     std::chrono::seconds limit,
                                     const std::function<void()>& waiting) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (bool told = false;; told = true) {
    auto held = platform::File::try_lock(lock);
    if (!held) return lock_pull(lock, what);  // not ours as it is: taken as a pull takes it
    if (*held) return std::move(**held);
    // Checked after an attempt, so a limit of zero still tries once.
    if (std::chrono::steady_clock::now() >= deadline)
      return fail("another pull of " + std::string(what) + " is still running");
    if (!told && waiting) waiting();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}
