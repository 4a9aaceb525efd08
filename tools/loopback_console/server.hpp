#pragma once

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "console_state.hpp"

// Lets tests script faults: asked first for every console API request, with its target as
// sent (path and query, still percent-encoded) and raw body; an answer it gives is sent as it is
// (any status, any body, after any delay).
struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};
using FaultHook = std::function<std::optional<ScriptedAnswer>(const std::string& target,
                                                              const std::string& body)>;

// Puts the console API, the operator endpoints (/admin/...) and a directory of files
// (/files/...) on `server`.
void add_console_routes(httplib::Server& server, ConsoleState& state,
                        const std::filesystem::path& files, FaultHook fault = nullptr);
