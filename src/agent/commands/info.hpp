#pragma once

#include "common/error.hpp"

// Prints the machine snapshot (text or pretty JSON), then logs "info collected"; a failed log
// write fails the command after the report is printed.
Result<void> run_info(bool json);
