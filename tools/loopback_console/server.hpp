#pragma once

#include <httplib.h>

#include <filesystem>

#include "console_state.hpp"

// Puts the console API, the operator endpoints (/admin/...) and a directory of files
// (/files/...) on `server`.
void add_console_routes(httplib::Server& server, ConsoleState& state,
                        const std::filesystem::path& files);
