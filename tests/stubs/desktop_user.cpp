// Uses Wine's desktop for as long as the Windows test suite runs, as a signed-in user's session
// does on Windows, so that the desktop stays up between the agent's runs. Creates the file named
// by its argument once the desktop is there; ends only when killed.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 || GetDesktopWindow() == nullptr) return 2;
  HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(ready);
  // Answers what the system sends, as a program on the desktop does: one that never did would
  // stall what waits on every program there.
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
