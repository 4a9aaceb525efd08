// tarvik-desk: the desktop client.
#include <cstdlib>

#include "desk/ui/shell.hpp"
#include "platform/platform.hpp"

int main() {
  platform::share_one_heap();
  int status = desk::ui::run_window();
  // Without running the destructors of statics: a worker still running (a download, say) may
  // be using them, and ends with the process.
  std::_Exit(status);
}
