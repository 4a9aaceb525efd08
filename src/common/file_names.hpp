#pragma once

#include <string_view>

// True when Windows takes `name`, a single path component, for a device rather than a file:
// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9 and LPT0-9 (also with ¹, ², ³), in any case and
// whatever follows the first dot, trailing blanks ignored. Writing to "nul.txt" in any
// directory writes nowhere; opening "COM1" opens a port.
bool is_windows_device_name(std::string_view name);
