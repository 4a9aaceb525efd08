#pragma once

#include "agent/requests.hpp"
#include "common/error.hpp"

// Records the wipe decision in the job file, moves the job to installing and schedules the
// reboot into WinPE with the system's `shutdown`. Refused unless the job is prepared.
Result<void> install_reboot(const InstallRequest& request);
