#pragma once

#include <cstdint>

#include "common/error.hpp"

// Heartbeats until the process is ended, at least 3 seconds apart. Returns only when the
// configuration cannot be read or the start cannot be logged.
Result<void> run_daemon(std::uint64_t interval);
