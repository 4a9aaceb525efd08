#pragma once

#include <cstdint>
#include <functional>

#include "common/error.hpp"

// Waits `seconds` between two heartbeats; returns false to end the loop (only tests do).
using DaemonWait = std::function<bool(std::uint64_t seconds)>;

// Sleeps for `seconds`, however large, in pieces the system's sleep can take. Returns true.
bool sleep_seconds(std::uint64_t seconds);

// The wait between heartbeats: `interval`, but at least 3 seconds.
std::uint64_t daemon_wait_seconds(std::uint64_t interval);

// Heartbeats until the process is ended, waiting daemon_wait_seconds(interval) after each.
// Returns an error only when the configuration cannot be read or the start cannot be logged.
Result<void> run_daemon(std::uint64_t interval, const DaemonWait& wait = sleep_seconds);
