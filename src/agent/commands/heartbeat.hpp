#pragma once

#include "common/error.hpp"

// Built by a later change; fails with a clear error until then.
Result<void> send_heartbeat();
