#include "agent/artifact/pull_lock.hpp"

#include <string>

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
  if (!*held) return fail(busy);
  return std::move(**held);
}
