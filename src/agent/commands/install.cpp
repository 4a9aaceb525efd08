#include "agent/commands/install.hpp"

Result<void> install_reboot(bool /*unattended*/, bool /*confirm_wipe*/) {
  return fail("install is not part of this build yet");
}
