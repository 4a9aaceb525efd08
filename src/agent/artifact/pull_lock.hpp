#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/platform.hpp"

// One pull of a file at a time: a second pull would share the first one's partial, and cut it
// short before either knew. The lock is a file of its own beside what is pulled, held open for
// the whole pull and left behind afterwards (removing it would let two pulls each hold one).
// Fails with "another pull of {what} is running" when another process holds it.
Result<platform::File> lock_pull(const std::filesystem::path& lock, std::string_view what);

// The same for any work one process at a time: fails with `busy` while another holds `lock`.
Result<platform::File> hold_lock(const std::filesystem::path& lock, const std::string& busy);

// The lock at `lock` once no other process holds it, waiting up to `limit` for that (and calling
// `waiting` once, when it has to wait): for work that another process may be doing already,
// such as the download of the same image for another edition.
Result<platform::File> wait_for_lock(const std::filesystem::path& lock, std::string_view what,
                                     std::chrono::seconds limit,
                                     const std::function<void()>& waiting);
