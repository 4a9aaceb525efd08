#include "agent/entry.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
  // A caller that stops reading must not end the agent between two steps that belong together
  // (the restart scheduled, the wipe armed).
  platform::keep_running_on_broken_pipes();
  return run_agent(platform::arguments(argc, argv));
}
