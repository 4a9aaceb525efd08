#pragma once

#include "common/error.hpp"

// Built by a later change; fails with a clear error until then.
Result<void> install_reboot(bool /*unattended*/, bool /*confirm_wipe*/);
