/*
 * Passes the platform's form of the command line to the agent and returns its exit status.
 */
#include "agent/entry.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) { return run_agent(platform::arguments(argc, argv)); }
