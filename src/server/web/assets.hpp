#pragma once

#include <string>

#include "server/web/site.hpp"

namespace web {

// The page's style and its one small script, built into the program: nothing is loaded from
// anywhere else.
WebAnswer asset(const std::string& path);

}  // namespace web
