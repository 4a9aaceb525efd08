#pragma once

#include <functional>
#include <string_view>
#include <vector>

// Where a text breaks into lines of a width, as Chinese is set: at any character between CJK
// characters, after a blank elsewhere, never before closing punctuation (。，、；：？！）」』 and
// the like) nor after opening punctuation (（「『), which stays on the line it belongs to even
// when that line runs a character over.
namespace desk {

// How wide a piece of text is drawn.
using MeasureText = std::function<float(std::string_view)>;

std::vector<std::string_view> wrap_lines(std::string_view value, float width,
                                         const MeasureText& measure);

}  // namespace desk
