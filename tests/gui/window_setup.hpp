#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/client_sandbox.hpp"
#include "support/desktop.hpp"

namespace testing_support {

// The run's one display, made by its main() before the tests.
extern XDisplay* test_display;

// Where screenshots are kept: GUI_SHOTS_DIR, else a folder in the temporary directory.
std::filesystem::path gui_shots_dir();

// A backup as a reinstall leaves it on the sandbox's second disk, made by `computer` (none: an
// older agent's, which names none): "desktop/to do.txt", "documents/报告 2026.txt", a Chrome
// profile's bookmarks ({"roots": "before"}) and a driver, each with its SHA-256 in the manifest.
// `made` is its time ("20261220T101500Z"), which names its folder. Returns its folder.
std::filesystem::path write_found_backup(const ClientSandbox& sandbox, const std::string& computer,
                                         const std::string& made = "20261220T101500Z");

// What a window test sets up, natively or under Wine: a sandbox with an image of the default
// edition on the loopback console (Home and Pro in it), a PE bundle that the catalog beside the
// client names (the built-in editions), and the window started once the console's routes are
// all added, with the console's addresses in its environment. Each kind of test adds its own
// client, stand-ins and environment.
struct WindowSetup {
  ClientSandbox sandbox;
  std::map<std::string, std::string> env;
  std::string console_path;  // where the window asks for updates
  // DEFAULT_IMAGE_URL, on the console; empty: none is set
  std::string image_path = "/files/win11-pro-x64.wim";
  bool console_started = false;

  WindowSetup();
  // Held Running for a while: the image comes a piece of 128 KiB every 300 ms.
  void use_slow_image() { image_path = "/slow/win11-pro-x64.wim"; }
  // Starts the console, puts its addresses in `env`, and beside the client a catalog that names
  // the PE bundle (unless the test put a catalog there).
  void start_console();
  // Starts the console, then `argv` in a window named `name` in the sandbox; waits at most
  // `limit` for the window.
  std::unique_ptr<DesktopRun> start_window(const std::vector<std::string>& argv,
                                           const std::string& name, std::chrono::seconds limit);
  // The console's update check at console_path "/notes", answered with release notes of 50,000
  // distinct characters (from U+00A0 on, two or three bytes each in UTF-8, without the line and
  // paragraph separators).
  void serve_hostile_release_notes();
};

}  // namespace testing_support
