#pragma once

#include "common/error.hpp"

// One heartbeat: reports the phase, runs the commands the console answers with, acknowledges
// each, and then tells the console the phase they left (the phase sync).
Result<void> send_heartbeat();
