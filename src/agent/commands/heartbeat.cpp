#include "agent/commands/heartbeat.hpp"

Result<void> send_heartbeat() { return fail("heartbeat is not part of this build yet"); }
