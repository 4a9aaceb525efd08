#pragma once

#include <cstdint>

#include "common/error.hpp"

// Built by a later change; fails with a clear error until then.
Result<void> run_daemon(std::uint64_t /*interval*/);
