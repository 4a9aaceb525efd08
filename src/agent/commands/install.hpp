#pragma once

#include "agent/command_requests.hpp"
#include "common/error.hpp"

// Schedules the reboot into WinPE with the system's `shutdown`, then records the wipe decision
// in the job file and moves the job to installing. Refused unless the job is prepared. With
// `cancel`, cancel_install instead.
Result<void> install_reboot(const InstallRequest& request);

// Disarms the wipe (confirm_wipe false), then takes back a scheduled restart (`shutdown /a`);
// an installing job is prepared again. (install_reboot with `cancel` runs it under the lock an
// install holds.)
Result<void> cancel_install();
