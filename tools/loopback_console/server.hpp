#pragma once

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console_state.hpp"

// Lets tests script faults: asked first for every console API request, with its target as
// sent (path and query, still percent-encoded) and raw body; an answer it gives is sent as it is
// (any status, headers and body, at any pace).
struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers = {};
  // When set, the head goes out at once and each byte of the body follows after this pause.
  std::chrono::milliseconds pause_per_byte{0};
};
using FaultHook = std::function<std::optional<ScriptedAnswer>(const std::string& target,
                                                              const std::string& body)>;

// Puts the console API, the operator endpoints (/admin/...) and a directory of files
// (/files/...) on `server`.
void add_console_routes(httplib::Server& server, ConsoleState& state,
                        const std::filesystem::path& files, FaultHook fault = nullptr);
