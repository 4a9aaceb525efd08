#include "agent/commands/daemon.hpp"

Result<void> run_daemon(std::uint64_t /*interval*/) {
  return fail("the daemon is not part of this build yet");
}
