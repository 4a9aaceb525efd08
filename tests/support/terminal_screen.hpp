#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// `written` without its escape sequences (ESC [ ... final byte): what a Windows console adds
// when it draws on a Unix terminal (cursor shown and hidden, erase, move).
std::string without_escapes(std::string_view written);

// The lines a terminal shows once `written` has been drawn on it: a carriage return goes back
// to the start of the line, a line feed to the next, characters overwrite what is under the
// cursor; of the escape sequences, erase to the end of the line and cursor forward are
// followed, the others ignored. Trailing spaces are dropped. With a `width`, a character
// written past the last column wraps to a new line, as a terminal's does.
std::vector<std::string> terminal_screen(std::string_view written, std::size_t width = 0);

}  // namespace testing_support
