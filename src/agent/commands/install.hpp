#pragma once

#include "common/error.hpp"

// Records the wipe decision in the job file, moves the job to installing and schedules the
// reboot into WinPE with the system's `shutdown`. Refused unless the job is prepared.
Result<void> install_reboot(bool unattended, bool confirm_wipe);
