#pragma once

#include <string>
#include <vector>

#include "agent/cli.hpp"
#include "common/error.hpp"

// Runs the handler of one parsed command.
Result<void> run_command(const cli::Command& command);

// The whole program: guidance text without arguments, parse, ensure the data directory, run
// the handler, print a failure as "error: " and its chain. Returns the exit status.
int run_agent(const std::vector<std::string>& args);
